/// <reference types="node" />
// The setup page's screens in Chromium with scripted engine answers: what the
// real engine cannot be made to answer on cue (several apps in one setup, a
// failure or a refusal in the middle of a run, a refused look), the progress
// view fed payload by payload, the taskbar, and the rules of the page's own
// (Escape, the close button, the null folder, the focus). The real engine
// under Wine drives the same page in setup-engine.test.ts.

import { afterAll, afterEach, beforeAll, describe, expect, test } from "vitest";
import { launchBrowser, startHost, type Browser, type Host } from "./harness";
import { bar, held, logLines, scriptedPage, seen, WINDOW, type Answer } from "./setup-script";

// A 1×1 PNG, the shape of the manifest's icons.
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
const PROGRAM_FILES = "C:\\Program Files";

type Status = "new" | "update" | "same" | "newer";

function reader(status: Status = "new", installed: string | null = null) {
  return {
    id: "reader",
    name: "Kestrune Reader",
    product: "Kestrune Reader",
    version: "1.0.1",
    bytes: 25_296_412,
    package: 7_000_000,
    icon: PNG,
    about: "Read a copy and mark it",
    installed,
    status,
    folder: `${PROGRAM_FILES}\\Kestrune Reader`,
  };
}

function installLook(apps: unknown[], name = "Kestrune Reader"): Answer {
  return { ok: { mode: "install", package: { id: "kestrune-reader", name }, apps, folder: PROGRAM_FILES, margin: 4_000_000 } };
}

const REMOVE_LOOK: Answer = {
  ok: {
    mode: "remove",
    app: {
      id: "reader",
      name: "Kestrune Reader",
      product: "Kestrune Reader",
      exe: "kestrune-reader.exe",
      version: "1.0.1",
      icon: PNG,
      keeps: "Reading copies stay where you saved them. Only the program is removed.",
    },
  },
};

const FILES = [
  { path: "kestrune-reader.exe", bytes: 17_000_000 },
  { path: "ThirdPartyNotices.txt", bytes: 28_292 },
];

function payload(app: string, step: string, done: number, total: number, files: [number, number][] = []) {
  return { app, step, done, total, files: files.map(([i, d]) => ({ ...FILES[i]!, done: d })) };
}

let host: Host;
let browser: Browser;

beforeAll(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

// Each page holds an event stream of the host open: a test that failed
// before its end must not keep it.
afterEach(async () => {
  for (const page of browser.context.pages()) {
    if (page.url().startsWith(host.origin)) await page.close();
  }
});

afterAll(async () => {
  await browser?.close();
  expect(await host?.stop()).toBe(0);
});

describe("an install from the plain screen", () => {
  test("the first screen, the working screen with per-file marks, and the done screen", async () => {
    const run = held();
    const s = await scriptedPage(browser, host, { setup_look: installLook([reader()]), setup_install: () => run.promise });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader 1.0.1 is ready to install.");
    expect(await seen(page)).toMatchObject({
      title: "Kestrune Reader",
      sub: "Version 1.0.1",
      quiet: ["Into C:\\Program Files\\Kestrune Reader"],
      room: "Needs 36.3 MB of space on C:.",
      buttons: [
        { label: "Custom setup", kind: "is-quiet", disabled: false },
        { label: "Install", kind: "is-primary", disabled: false },
      ],
      focused: "Install",
      closeHidden: false,
      mark: 0,
    });
    // The window is shown once the first screen stands, and the taskbar was
    // cleared before the look.
    await expect.poll(() => s.calls.map((c) => c.command)).toEqual(["fw:window|set_progress", "setup_look", "fw:window|show"]);
    expect(await page.locator(".su-head img.su-icon").getAttribute("alt")).toBe("");

    await page.keyboard.press("Enter");
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Installing Kestrune Reader\u2026");
    await expect.poll(() => s.of("setup_install")).toEqual([{ apps: ["reader"], desktop: true, startMenu: true, folder: null }]);
    expect(await seen(page)).toMatchObject({ buttons: [], closeHidden: true });
    expect(await bar(page)).toEqual({ count: "0%", fill: "0%" });

    // Escape does nothing while the run works.
    await page.keyboard.press("Escape");
    const total = 17_028_292;
    await s.progress(payload("reader", "unpack", 0, total));
    await s.progress(payload("reader", "files", 8_500_000, total, [[0, 8_500_000], [1, 0]]));
    await expect.poll(() => bar(page)).toEqual({ count: "49%", fill: "49%" });
    expect(await logLines(page)).toEqual([
      {
        name: "Kestrune Reader 1.0.1",
        done: false,
        files: [
          { mark: "50%", path: "kestrune-reader.exe", size: "17.0 MB", done: false },
          { mark: "\u00b7", path: "ThirdPartyNotices.txt", size: "28 KB", done: false },
        ],
        step: "Copying its files",
      },
    ]);
    // A payload with the same percentage asks the taskbar nothing new.
    await s.progress(payload("reader", "files", 8_500_001, total, [[0, 8_500_001], [1, 0]]));
    await s.progress(payload("reader", "windows", total, total, [[0, 17_000_000], [1, 28_292]]));
    await s.progress(payload("reader", "done", total, total, [[0, 17_000_000], [1, 28_292]]));
    await expect.poll(() => logLines(page).then((l) => l[0]?.step)).toBe("Installed");
    expect(await logLines(page)).toMatchObject([
      { done: true, files: [{ mark: "\u2713", done: true }, { mark: "\u2713", done: true }] },
    ]);
    expect(await bar(page)).toEqual({ count: "99%", fill: "99%" });
    expect((await seen(page)).lead).toBe("Installing Kestrune Reader\u2026");
    await s.progress(payload("", "done", total, total));
    await expect.poll(() => bar(page)).toEqual({ count: "100%", fill: "100%" });
    expect(s.of("fw:window|close")).toEqual([]);

    run.end({ ok: null });
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is ready.");
    expect(await seen(page)).toMatchObject({
      quiet: ["You will find it in the Start menu and on the desktop."],
      buttons: [
        { label: "Close", kind: "is-quiet" },
        { label: "Open Kestrune Reader", kind: "is-primary" },
      ],
      closeHidden: false,
    });
    expect((await logLines(page)).length).toBe(1);
    await expect.poll(() => s.of("fw:window|set_progress")).toEqual([
      { state: "none" },
      { state: "normal", progress: 0 },
      { state: "normal", progress: 49 },
      { state: "normal", progress: 99 },
      { state: "normal", progress: 100 },
      { state: "none" },
    ]);
    // A late payload reaches no view.
    await s.progress(payload("reader", "files", 0, total, [[0, 0]]));
    await page.waitForTimeout(300);
    expect((await logLines(page))[0]?.step).toBe("Installed");

    await page.keyboard.press("Escape");
    await expect.poll(() => s.of("fw:window|close").length).toBe(1);
    await page.close();
  });

  test("an open that is refused says so under the text, once per press; one that starts closes the window", async () => {
    const s = await scriptedPage(browser, host, {
      setup_look: installLook([reader("newer", "1.2.0")]),
      setup_open: { error: "Windows does not list it as installed." },
    });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("A newer Kestrune Reader is already installed.");
    expect(await seen(page)).toMatchObject({
      quiet: ["This computer has 1.2.0. This setup carries 1.0.1, so there is nothing to do."],
      room: undefined,
      buttons: [
        { label: "Close", kind: "plain" },
        { label: "Open Kestrune Reader", kind: "is-primary" },
      ],
    });
    const open = page.locator(".su-foot .su-btn", { hasText: "Open" });
    await open.click();
    await open.click();
    await expect.poll(() => seen(page).then((v) => v.quiet.length)).toBe(3);
    expect((await seen(page)).quiet.slice(1)).toEqual([
      "Kestrune Reader could not be opened: Windows does not list it as installed.",
      "Kestrune Reader could not be opened: Windows does not list it as installed.",
    ]);
    expect(await page.locator(".su-body .su-trouble").count()).toBe(2);
    expect(s.of("setup_open")).toEqual([{ app: "reader" }, { app: "reader" }]);
    expect(s.of("fw:window|close")).toEqual([]);
    s.answer("setup_open", { ok: null });
    await open.click();
    await expect.poll(() => s.of("fw:window|close").length).toBe(1);
    await page.close();
  });
});

describe("the custom screen", () => {
  test("a folder outside Program Files, the dialog cancelled, a refused folder, and the answer's own folder sent as null", async () => {
    const s = await scriptedPage(browser, host, {
      setup_look: installLook([reader()]),
      setup_check_folder: (args) =>
        String(args.folder).startsWith("\\\\")
          ? { error: "Choose a folder on this computer, not on the network." }
          : { ok: String(args.folder).replace(/\\+$/, "") },
    });
    const { page } = s;
    await page.locator(".su-foot .su-btn", { hasText: "Custom setup" }).click();
    const path = page.locator(".su-path");
    const note = page.locator(".su-note");
    await expect.poll(() => path.textContent()).toBe("C:\\Program Files\\Kestrune Reader");
    expect(await page.locator(".su-checks").isVisible()).toBe(true);
    expect(await page.locator(".su-check").allTextContents()).toEqual(["Desktop shortcut", "Start menu shortcut"]);
    expect((await seen(page)).buttons.map((b) => b.label)).toEqual(["Back", "Install"]);

    const change = page.locator(".su-field .su-btn.is-small");
    expect(await change.textContent()).toBe("Change\u2026");
    s.answer("fw:dialog|open", { ok: "D:\\Apps" });
    await change.click();
    await expect.poll(() => path.textContent()).toBe("D:\\Apps\\Kestrune Reader");
    expect(await path.getAttribute("title")).toBe("D:\\Apps\\Kestrune Reader");
    expect(await note.textContent()).toBe("Outside Program Files, other programs on this computer can change the app\u2019s files.");
    expect(s.of("fw:dialog|open")[0]).toMatchObject({ directory: true, defaultPath: PROGRAM_FILES, title: "Choose where to install" });
    expect(s.of("setup_check_folder")).toEqual([{ folder: "D:\\Apps" }]);
    // The room as the engine checks it: the files and the remover on D:, the
    // package in the work folder on C:, and the margin on both.
    expect(await page.locator(".su-room").textContent()).toBe("Needs 29.3 MB of space on D: and 11.0 MB on C:.");

    // Cancelled: nothing changes and nothing is checked.
    s.answer("fw:dialog|open", { ok: null });
    await change.click();
    await expect.poll(() => s.of("fw:dialog|open").length).toBe(2);
    expect(s.of("fw:dialog|open")[1]).toMatchObject({ defaultPath: "D:\\Apps" });
    expect(s.of("setup_check_folder").length).toBe(1);
    expect(await path.textContent()).toBe("D:\\Apps\\Kestrune Reader");

    // Refused: the sentence in the trouble colour, the folder as it was.
    s.answer("fw:dialog|open", { ok: "\\\\server\\share" });
    await change.click();
    await expect.poll(() => note.textContent()).toBe("Choose a folder on this computer, not on the network.");
    expect(await note.evaluate((e) => e.classList.contains("su-trouble"))).toBe(true);
    expect(await note.evaluate((e) => getComputedStyle(e).color)).toBe("rgb(168, 67, 47)");
    expect(await path.textContent()).toBe("D:\\Apps\\Kestrune Reader");

    // The next change redraws the note; "Back" keeps the choice.
    await page.locator(".su-check", { hasText: "Desktop shortcut" }).locator("input").uncheck();
    await page.locator(".su-foot .su-btn", { hasText: "Back" }).click();
    await expect.poll(() => seen(page).then((v) => v.quiet)).toEqual(["Into D:\\Apps\\Kestrune Reader"]);
    await page.locator(".su-foot .su-btn", { hasText: "Custom setup" }).click();
    expect(await note.textContent()).toBe("Outside Program Files, other programs on this computer can change the app\u2019s files.");
    expect(await page.locator(".su-check input").evaluateAll((boxes) => boxes.map((b) => (b as HTMLInputElement).checked))).toEqual([
      false,
      true,
    ]);

    // Back to the answer's own folder: the install sends null.
    s.answer("fw:dialog|open", { ok: "C:\\Program Files\\" });
    await change.click();
    await expect.poll(() => path.textContent()).toBe("C:\\Program Files\\Kestrune Reader");
    expect(await note.textContent()).toBe("");
    s.answer("setup_install", { ok: null });
    await page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is ready.");
    await expect.poll(() => s.of("setup_install")).toEqual([{ apps: ["reader"], desktop: false, startMenu: true, folder: null }]);
    expect((await seen(page)).quiet).toEqual(["You will find it in the Start menu."]);
    await page.close();
  });

  test("a repair and an update keep their folder; an update asks nothing about shortcuts and leaves the done line empty", async () => {
    const cases = [
      { app: reader("same", "1.0.1"), lead: "Kestrune Reader 1.0.1 is already installed. Installing it again repairs it.", action: "Repair", checks: true },
      { app: reader("update", "1.0.0"), lead: "This updates Kestrune Reader from 1.0.0 to 1.0.1.", action: "Update", checks: false },
    ];
    for (const { app, lead, action, checks } of cases) {
      const installed = { ...app, folder: "E:\\Tools\\Kestrune Reader" };
      const s = await scriptedPage(browser, host, { setup_look: installLook([installed]), setup_install: { ok: null } });
      const { page } = s;
      await expect.poll(() => seen(page).then((v) => v.lead)).toBe(lead);
      expect(await seen(page)).toMatchObject({ quiet: ["Into E:\\Tools\\Kestrune Reader"], buttons: [{}, { label: action }] });
      await page.locator(".su-foot .su-btn", { hasText: "Custom setup" }).click();
      expect(await page.locator(".su-field .su-btn").isDisabled()).toBe(true);
      expect(await page.locator(".su-note").textContent()).toBe("Kestrune Reader is already installed here, so it stays where it is.");
      expect(await page.locator(".su-checks").isVisible()).toBe(checks);
      await page.locator(".su-foot .su-btn.is-primary").click();
      await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is ready.");
      expect((await seen(page)).quiet).toEqual([checks ? "You will find it in the Start menu and on the desktop." : ""]);
      await page.close();
    }
  });

  test("an app listed in a folder that cannot be used says so and goes where the person picks", async () => {
    const gone = { ...reader(), gone: "E:\\Apps\\Kestrune Reader" };
    const s = await scriptedPage(browser, host, { setup_look: installLook([gone]), setup_install: { ok: null } });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader 1.0.1 is ready to install.");
    expect(await seen(page)).toMatchObject({
      quiet: [
        "Into C:\\Program Files\\Kestrune Reader",
        "Windows lists Kestrune Reader in E:\\Apps\\Kestrune Reader, which cannot be used now, so it is installed anew where you choose.",
      ],
      room: "Needs 36.3 MB of space on C:.",
      buttons: [{ label: "Custom setup" }, { label: "Install" }],
    });
    await page.locator(".su-foot .su-btn", { hasText: "Custom setup" }).click();
    expect(await page.locator(".su-field .su-btn").isDisabled()).toBe(false);
    await page.close();
  });

  test("several apps: rows, ticks, an empty choice, and the quill for Kestrune itself", async () => {
    const writer = {
      ...reader("same", "0.7.15"),
      id: "kestrune",
      name: "Kestrune",
      product: "Kestrune",
      version: "0.7.15",
      bytes: 10_398_208,
      icon: "not a picture",
      about: "<b>Write</b> books",
      folder: "C:\\Program Files\\Kestrune",
    };
    const s = await scriptedPage(browser, host, {
      setup_look: installLook([writer, reader()], "Kestrune Studio"),
      setup_install: { ok: null },
    });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.sub)).toBe("2 apps in one setup");
    expect(await seen(page)).toMatchObject({ title: "Kestrune Studio", room: "Needs 36.3 MB of space on C:.", mark: 1, lead: undefined });
    expect(await page.locator(".su-mark svg").getAttribute("viewBox")).toBe("92 154 2396 2240");
    // Text from the manifest is text, and a picture that is no PNG is a tile.
    expect(await page.locator(".su-head .su-icon.is-blank").textContent()).toBe("K");
    expect(await page.locator(".su-row-about").first().textContent()).toBe("<b>Write</b> books");
    expect(await page.locator(".su-row b").count()).toBe(0);
    expect(await page.locator("li.su-row .su-row-note").allTextContents()).toEqual(["0.7.15 installed", "Install 1.0.1"]);
    expect(await page.locator("li.su-row").evaluateAll((rows) => rows.map((r) => r.classList.contains("is-off")))).toEqual([true, false]);

    await page.locator(".su-foot .su-btn", { hasText: "Custom setup" }).click();
    const boxes = page.locator("label.su-row input");
    expect(await page.locator(".su-path").textContent()).toBe(PROGRAM_FILES);
    await boxes.nth(0).check();
    expect(await page.locator(".su-note").textContent()).toBe("Apps already installed stay where they are.");
    expect(await page.locator(".su-room").textContent()).toBe("Needs 46.7 MB of space on C:.");
    await boxes.nth(0).uncheck();
    await boxes.nth(1).uncheck();
    expect(await seen(page)).toMatchObject({ room: "", buttons: [{ label: "Back" }, { label: "Install", disabled: true }] });
    expect(await page.locator(".su-note").textContent()).toBe("");

    await page.locator(".su-foot .su-btn", { hasText: "Back" }).click();
    expect(await seen(page)).toMatchObject({ room: "Needs 0 bytes of space.", buttons: [{}, { label: "Install", disabled: false }] });
    expect(await page.locator("li.su-row.is-off").count()).toBe(2);
    await page.locator(".su-foot .su-btn.is-primary").click();
    await page.waitForTimeout(200);
    expect(s.of("setup_install")).toEqual([]);
    expect((await seen(page)).sub).toBe("2 apps in one setup");
    await page.close();
  });
});

describe("troubles", () => {
  test("an app that is open: Try again repeats the same request; the log is not shown", async () => {
    const s = await scriptedPage(browser, host, {
      setup_look: installLook([reader()]),
      setup_install: { error: { app: "reader", kind: "running", said: "Kestrune Reader is open." } },
    });
    const { page } = s;
    await page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is open.");
    expect(await seen(page)).toMatchObject({
      quiet: ["Close it first, so nothing you have just written is lost. Then press Try again."],
      buttons: [{ label: "Close", kind: "is-quiet" }, { label: "Try again", kind: "is-primary" }],
      closeHidden: false,
    });
    expect(await page.locator(".su-log").count()).toBe(0);
    await expect.poll(() => s.of("fw:window|set_progress").at(-1)).toEqual({ state: "error", progress: 100 });
    s.answer("setup_install", { ok: null });
    await page.locator(".su-foot .su-btn", { hasText: "Try again" }).click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is ready.");
    const [first, second] = s.of("setup_install");
    expect(second).toEqual(first);
    expect(s.of("setup_look").length).toBe(1);
    await page.close();
  });

  test("a failure that belongs to no app names the first chosen app, keeps the log, and starts over on a new look", async () => {
    const run = held();
    const s = await scriptedPage(browser, host, { setup_look: installLook([reader()]), setup_install: () => run.promise });
    const { page } = s;
    await page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => s.of("setup_install").length).toBe(1);
    await s.progress(payload("reader", "unpack", 0, 100));
    await expect.poll(() => logLines(page).then((l) => l[0]?.step)).toBe("Unpacking");
    const said = "Setup could not make a folder to work in: Access is denied. (os error 5)";
    run.end({ error: { app: "", kind: "failed", said } });
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader could not be installed.");
    expect(await seen(page)).toMatchObject({
      quiet: [said],
      buttons: [{ label: "Close", kind: "is-quiet" }, { label: "Start again", kind: "is-primary" }],
    });
    expect(await page.locator(".su-quiet.su-trouble").textContent()).toBe(said);
    // The run has stopped: the log no longer says it is at work.
    expect((await logLines(page))[0]?.step).toBe("Stopped here");

    // What is installed may have changed: the next screen is the new look's.
    s.answer("setup_look", installLook([reader("same", "1.0.1")]));
    await page.locator(".su-foot .su-btn", { hasText: "Start again" }).click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader 1.0.1 is already installed. Installing it again repairs it.");
    expect(s.of("setup_look").length).toBe(2);
    await expect.poll(() => s.of("fw:window|set_progress").slice(-2)).toEqual([{ state: "error", progress: 100 }, { state: "none" }]);
    await page.close();
  });

  test("an app installed without its new remover is ready, never failed, and an update cut off earlier is told", async () => {
    const note = "An update of Kestrune Reader that was cut off has been undone: the version before it is whole again.";
    const said =
      "Kestrune Reader is ready, but Setup could not replace its remover, so the one it had stays: " +
      "The process cannot access the file because it is being used by another process. (os error 32)";
    const s = await scriptedPage(browser, host, {
      setup_look: installLook([reader()]),
      setup_install: { error: { app: "reader", kind: "ready", said, notes: [note] } },
    });
    const { page } = s;
    await page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe(said);
    expect(await seen(page)).toMatchObject({
      quiet: [note, "You will find it in the Start menu and on the desktop."],
      buttons: [{ label: "Close", kind: "is-quiet" }, { label: "Open Kestrune Reader", kind: "is-primary" }],
    });
    expect(await bar(page)).toEqual({ count: undefined, fill: undefined });
    await expect.poll(() => s.of("fw:window|set_progress").at(-1)).toEqual({ state: "none" });

    // A run that completed says what it did first as well; so does one that failed.
    const done = await scriptedPage(browser, host, { setup_look: installLook([reader()]), setup_install: { ok: { notes: [note] } } });
    await done.page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(done.page).then((v) => v.lead)).toBe("Kestrune Reader is ready.");
    expect((await seen(done.page)).quiet).toEqual([note, "You will find it in the Start menu and on the desktop."]);
    const failed = await scriptedPage(browser, host, {
      setup_look: installLook([reader()]),
      setup_install: { error: { app: "reader", kind: "failed", said: "Kestrune Reader's files could not be written into C:\\Program Files\\Kestrune Reader. Another program may have one of them open.", notes: [note] } },
    });
    await failed.page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(failed.page).then((v) => v.lead)).toBe("Kestrune Reader could not be installed.");
    expect((await seen(failed.page)).quiet).toEqual([note, "Kestrune Reader's files could not be written into C:\\Program Files\\Kestrune Reader. Another program may have one of them open."]);
    await page.close();
    await done.page.close();
    await failed.page.close();
  });

  test("a refusal that is no outcome reads as its own text", async () => {
    const s = await scriptedPage(browser, host, {
      setup_look: installLook([reader()]),
      setup_install: { error: "invalid args `apps` for command `setup_install`: wrong" },
    });
    await s.page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(s.page).then((v) => v.quiet)).toEqual(["invalid args `apps` for command `setup_install`: wrong"]);
    await s.page.close();
  });
});

describe("the remover's screens", () => {
  test("remove, working, removed; the bar stops below 100", async () => {
    const run = held();
    const s = await scriptedPage(browser, host, { setup_look: REMOVE_LOOK, setup_remove: () => run.promise });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Remove Kestrune Reader from this computer?");
    expect(await seen(page)).toMatchObject({
      title: "Kestrune Reader",
      sub: "Version 1.0.1",
      quiet: ["Reading copies stay where you saved them. Only the program is removed."],
      buttons: [{ label: "Keep Kestrune Reader", kind: "is-quiet" }, { label: "Remove", kind: "is-primary" }],
      focused: "Remove",
    });
    await page.keyboard.press("Enter");
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Removing Kestrune Reader\u2026");
    await expect.poll(() => s.of("setup_remove")).toEqual([{}]);
    await page.keyboard.press("Escape");
    await s.progress(payload("reader", "files", 0, 100, [[1, 0]]));
    await s.progress(payload("reader", "done", 100, 100, [[1, 28_292]]));
    await expect.poll(() => logLines(page).then((l) => l[0]?.step)).toBe("Removed");
    expect(await bar(page)).toEqual({ count: "99%", fill: "99%" });
    expect(s.of("fw:window|close")).toEqual([]);
    run.end({ ok: null });
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is removed.");
    expect(await seen(page)).toMatchObject({
      quiet: ["Reading copies stay where you saved them. Only the program is removed."],
      buttons: [{ label: "Close", kind: "is-primary" }],
      closeHidden: false,
    });
    expect(await bar(page)).toEqual({ count: undefined, fill: undefined });
    expect((await logLines(page))[0]?.files).toEqual([{ mark: "\u2713", path: "ThirdPartyNotices.txt", size: "28 KB", done: true }]);
    await page.keyboard.press("Escape");
    await expect.poll(() => s.of("fw:window|close").length).toBe(1);
    await page.close();
  });

  test("a removal that leaves the person's own files in the folder says they were kept", async () => {
    const s = await scriptedPage(browser, host, { setup_look: REMOVE_LOOK, setup_remove: { ok: { kept: true } } });
    const { page } = s;
    await page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is removed.");
    expect((await seen(page)).quiet).toEqual([
      "Reading copies stay where you saved them. Only the program is removed.",
      "The files you put in its folder were kept.",
    ]);
    await page.close();
  });

  test("a removal refused because the app is open, then failing", async () => {
    const s = await scriptedPage(browser, host, {
      setup_look: REMOVE_LOOK,
      setup_remove: { error: { app: "reader", kind: "running", said: "Kestrune Reader is open." } },
    });
    const { page } = s;
    await page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is open.");
    expect((await seen(page)).buttons.map((b) => b.label)).toEqual(["Close", "Try again"]);
    const run = held();
    s.answer("setup_remove", () => run.promise);
    await page.locator(".su-foot .su-btn", { hasText: "Try again" }).click();
    await expect.poll(() => s.of("setup_remove").length).toBe(2);
    await s.progress(payload("reader", "files", 10, 100, [[1, 10]]));
    await expect.poll(() => logLines(page).then((l) => l[0]?.step)).toBe("Removing its files");
    run.end({ error: { app: "reader", kind: "failed", said: "The uninstaller ended with 2." } });
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader could not be removed.");
    expect(await seen(page)).toMatchObject({ quiet: ["The uninstaller ended with 2."], buttons: [{ label: "Close", kind: "is-primary" }] });
    // The failed removal's log shows where it stopped, not a step at work.
    expect((await logLines(page))[0]?.step).toBe("Stopped here");
    expect(s.of("setup_remove").length).toBe(2);
    await page.locator(".su-foot .su-btn").click();
    await expect.poll(() => s.of("fw:window|close").length).toBe(1);
    await page.close();
  });

  test("a removal held up by another program offers Try again, and never says its first sentence twice", async () => {
    const held_up = "Another program has one of Kestrune Reader's files open, so nothing was removed. Close that program, then try again.";
    const undone = "An update of Kestrune Reader that was cut off has been undone: the version before it is whole again.";
    const s = await scriptedPage(browser, host, {
      setup_look: REMOVE_LOOK,
      // What the remover mended first is told above why it stopped.
      setup_remove: { error: { app: "reader", kind: "retry", said: held_up, notes: [undone] } },
    });
    const { page } = s;
    await page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader could not be removed.");
    expect(await seen(page)).toMatchObject({
      quiet: [undone, held_up],
      buttons: [{ label: "Close", kind: "is-quiet" }, { label: "Try again", kind: "is-primary" }],
    });
    // Tried again, it goes through this time.
    s.answer("setup_remove", { ok: null });
    await page.locator(".su-foot .su-btn", { hasText: "Try again" }).click();
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is removed.");
    expect(s.of("setup_remove").length).toBe(2);

    // An engine sentence that begins with the screen's own first sentence
    // loses that beginning.
    const again = await scriptedPage(browser, host, {
      setup_look: REMOVE_LOOK,
      setup_remove: { error: { app: "reader", kind: "failed", said: "Kestrune Reader could not be removed. Nothing was changed that you need." } },
    });
    await again.page.locator(".su-foot .su-btn.is-primary").click();
    await expect.poll(() => seen(again.page).then((v) => v.lead)).toBe("Kestrune Reader could not be removed.");
    expect(await seen(again.page)).toMatchObject({ quiet: ["Nothing was changed that you need."], buttons: [{ label: "Close", kind: "is-primary" }] });
    await page.close();
    await again.page.close();
  });

  test("Keep closes the window and removes nothing", async () => {
    const s = await scriptedPage(browser, host, { setup_look: REMOVE_LOOK });
    await s.page.locator(".su-foot .su-btn", { hasText: "Keep Kestrune Reader" }).click();
    await expect.poll(() => s.of("fw:window|close").length).toBe(1);
    expect(s.of("setup_remove")).toEqual([]);
    await s.page.close();
  });
});

describe("a page that comes back while a run works", () => {
  // The web view was brought back in the middle of a run: the page that
  // comes back never asked for the run, and learns of it from the look.
  function running(look: Answer, work: string, request: unknown, progress: unknown[], ended: unknown = null): Answer {
    const ok = (look as { ok: Record<string, unknown> }).ok;
    return { ok: { ...ok, run: { work, request, progress, ended } } };
  }
  const total = 17_028_292;
  const request = { apps: ["reader"], desktop: false, startMenu: true, folder: null };

  test("an install: its progress so far, then its end, told by an event and read from the look", async () => {
    const progress = [payload("reader", "files", 8_500_000, total, [[0, 8_500_000], [1, 0]])];
    const s = await scriptedPage(browser, host, { setup_look: running(installLook([reader()]), "install", request, progress) });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Installing Kestrune Reader\u2026");
    expect(await seen(page)).toMatchObject({ title: "Kestrune Reader", sub: "Version 1.0.1", buttons: [], closeHidden: true });
    expect(await bar(page)).toEqual({ count: "49%", fill: "49%" });
    expect((await logLines(page))[0]?.files[0]).toMatchObject({ mark: "50%", path: "kestrune-reader.exe" });
    // The run goes on: its progress reaches this page, and nothing is installed anew.
    await s.progress(payload("reader", "done", total, total, [[0, 17_000_000], [1, 28_292]]));
    await expect.poll(() => logLines(page).then((l) => l[0]?.step)).toBe("Installed");
    expect(s.of("setup_install")).toEqual([]);

    s.answer("setup_look", running(installLook([reader("same", "1.0.1")]), "install", request, progress, { ok: true, value: null }));
    await host.post(`/__host/emit?event=setup-run-ended&window=${WINDOW}`, null);
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader is ready.");
    // Placed as it was asked: in the Start menu only.
    expect(await seen(page)).toMatchObject({
      quiet: ["You will find it in the Start menu."],
      buttons: [{ label: "Close", kind: "is-quiet" }, { label: "Open Kestrune Reader", kind: "is-primary" }],
      closeHidden: false,
    });
    expect(s.of("setup_look").length).toBe(2);
    expect(s.of("setup_install")).toEqual([]);
    await page.close();
  });

  test("a removal that ended before the page asked, and failed: its outcome at once", async () => {
    const outcome = { app: "reader", kind: "failed", said: "Kestrune Reader's own uninstaller stopped with code 3." };
    const s = await scriptedPage(browser, host, {
      setup_look: running(REMOVE_LOOK, "remove", null, [payload("reader", "files", 0, 100, [[1, 0]])], { ok: false, value: outcome }),
    });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader could not be removed.");
    expect(await seen(page)).toMatchObject({
      quiet: ["Kestrune Reader's own uninstaller stopped with code 3."],
      buttons: [{ label: "Close", kind: "is-primary" }],
      closeHidden: false,
    });
    expect((await logLines(page))[0]?.step).toBe("Stopped here");
    expect(s.of("setup_remove")).toEqual([]);
    await page.close();
  });
});

describe("broken and nothing packed", () => {
  const cases: { name: string; look: Answer; second: string[] }[] = [
    // The engine's sentence begins with the screen's own: it is not said twice.
    { name: "a broken answer", look: { ok: { mode: "broken", said: "This setup file is damaged. Download it again." } }, second: ["Download it again."] },
    { name: "a broken answer in other words", look: { ok: { mode: "broken", said: "The payload ends early." } }, second: ["The payload ends early."] },
    { name: "a broken answer without words", look: { ok: { mode: "broken" } }, second: ["Download it again."] },
    { name: "a refused look", look: { error: "task 3 panicked" }, second: ["task 3 panicked"] },
    { name: "nothing packed", look: { ok: { mode: "empty" } }, second: [] },
    { name: "a mode the page does not know", look: { ok: { mode: "elsewhere" } }, second: [] },
  ];
  test.each(cases)("$name", async ({ look, second }) => {
    const s = await scriptedPage(browser, host, { setup_look: look });
    const { page } = s;
    const lead = second.length > 0 ? "This setup file is damaged." : "Nothing is packed into this setup.";
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe(lead);
    expect(await seen(page)).toMatchObject({
      title: "Kestrune Setup",
      sub: "",
      quiet: second,
      buttons: [{ label: "Close", kind: "is-primary" }],
      mark: 0,
    });
    expect(await page.locator(".su-head .su-icon.is-blank").allTextContents()).toEqual(["K"]);
    await page.close();
  });
});

describe("the window's chrome on the setup page", () => {
  test("Minimize and Close only; a failed request says so in the tooltip; a failed show or taskbar is ignored", async () => {
    const s = await scriptedPage(browser, host, {
      setup_look: installLook([reader()]),
      "fw:window|show": { error: "no window" },
      "fw:window|set_progress": { error: "no taskbar" },
      "fw:window|close": { error: "Setup is still working" },
    });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader 1.0.1 is ready to install.");
    const buttons = page.locator(".su-bar button");
    expect(await buttons.evaluateAll((all) => all.map((b) => [b.className, b.getAttribute("title"), b.getAttribute("aria-label"), b.getAttribute("type")]))).toEqual([
      ["bar-window bar-minimise", "Minimize", "Minimize", "button"],
      ["bar-window bar-close", "Close", "Close", "button"],
    ]);
    expect(await buttons.evaluateAll((all) => all.map((b) => b.querySelector("svg")?.getAttribute("viewBox")))).toEqual(["0 0 10 10", "0 0 10 10"]);
    await page.locator(".bar-close").click();
    await expect.poll(() => page.locator(".bar-close").getAttribute("title")).toBe("Close failed \u2014 Setup is still working");
    // The close button sits at the window's right edge.
    const box = await page.locator(".bar-close").boundingBox();
    expect((box?.x ?? 0) + (box?.width ?? 0)).toBe(640);
    expect(page.watched.errors).toEqual([]);
    expect(await page.watched.violations()).toEqual([]);
    await page.close();
  });

  test("the guards: no context menu, no browser keys, every drop refused", async () => {
    const s = await scriptedPage(browser, host, { setup_look: installLook([reader()]) });
    const { page } = s;
    await expect.poll(() => seen(page).then((v) => v.lead)).toBe("Kestrune Reader 1.0.1 is ready to install.");
    const outcome = await page.evaluate(() => {
      const files = new DataTransfer();
      files.items.add(new File(["x"], "copy.proof"));
      const refused = (type: string, target: Element) =>
        !target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
      const targets = [document.body, document.querySelector(".su-sheet")!, document.querySelector(".su-head")!];
      return {
        menu: !document.querySelector(".su-sheet")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })),
        drops: targets.flatMap((t) => [refused("dragover", t), refused("drop", t)]),
      };
    });
    expect(outcome).toEqual({ menu: true, drops: [true, true, true, true, true, true] });
    await page.evaluate(() => {
      (window as unknown as { __marker: number }).__marker = 7;
    });
    for (const key of ["F5", "Control+r", "F12", "Control+Shift+I", "Control+u"]) await page.keyboard.press(key);
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => (window as unknown as { __marker: number }).__marker)).toBe(7);
    expect(s.of("setup_look").length).toBe(1);
    await page.close();
  });
});
