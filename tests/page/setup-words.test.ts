import { describe, expect, it } from "vitest";
import type { LookApp } from "../../shell/views/setup-types";
import {
  actionFor,
  asksAboutShortcuts,
  canChoose,
  canMove,
  chosenAtFirst,
  fileMark,
  firstChoice,
  leadForOne,
  names,
  outsideProgramFiles,
  percent,
  roomNeeds,
  roomWords,
  rowNote,
  size,
  stepWords,
  targetFor,
  underLead,
  whereFor,
} from "../../shell/views/setup-words";

// Kestrune as the look reports it, in each of the ways it can stand on a
// computer, and a second app beside it.
function kestrune(status: string, installed: string | null = null): LookApp {
  return {
    id: "kestrune",
    name: "Kestrune",
    product: "Kestrune",
    version: "0.7.15",
    bytes: 1_000,
    package: 500,
    icon: "",
    about: "Writing and proofing",
    installed,
    status,
    folder: "C:\\Program Files\\Kestrune",
  };
}

function kestlore(status: string, installed: string | null = null): LookApp {
  return { ...kestrune(status, installed), id: "kestlore", name: "Kestlore", product: "Kestlore" };
}

const NEW = kestrune("new");
const UPDATE = kestrune("update", "0.7.12");
const SAME = kestrune("same", "0.7.15");
const NEWER = kestrune("newer", "0.8.0");
const ODD = kestrune("broken-ish", "0.7.15");

describe("choosing", () => {
  it.each<[string, LookApp, boolean, boolean]>([
    ["a new app", NEW, true, true],
    ["an update", UPDATE, true, true],
    ["a repair", SAME, false, true],
    ["a newer version installed", NEWER, false, false],
    ["a status the page does not know", ODD, false, true],
  ])("%s: ticked at first, can be ticked", (_, app, ticked, choosable) => {
    expect(chosenAtFirst(app)).toBe(ticked);
    expect(canChoose(app)).toBe(choosable);
  });

  it.each<[string, LookApp[], string[]]>([
    ["the ticked apps only", [kestrune("same", "0.7.15"), kestlore("new")], ["kestlore"]],
    ["every app, in list order, when only repairs are left", [SAME, kestlore("same", "0.7.15")], ["kestrune", "kestlore"]],
    ["never a newer version", [NEWER, kestlore("same", "0.7.15")], ["kestlore"]],
    ["nothing when nothing can be chosen", [NEWER], []],
    ["nothing for no apps", [], []],
    ["the ticked apps in list order", [kestlore("update", "0.1"), SAME, NEW], ["kestlore", "kestrune"]],
  ])("firstChoice takes %s", (_, apps, ids) => {
    expect(firstChoice(apps)).toEqual(ids);
  });

  it.each<[string, LookApp[], boolean, boolean]>([
    ["updates alone", [UPDATE], false, false],
    ["an update and a new app", [UPDATE, kestlore("new")], true, true],
    ["a repair", [SAME], true, false],
    ["a repair and an update", [SAME, kestlore("update", "0.1")], true, false],
    ["nothing", [], false, false],
  ])("%s: asks about shortcuts, can move", (_, chosen, asks, moves) => {
    expect(asksAboutShortcuts(chosen)).toBe(asks);
    expect(canMove(chosen)).toBe(moves);
  });
});

describe("words", () => {
  it.each<[string, LookApp, string, string]>([
    ["new", NEW, "Install 0.7.15", "Kestrune 0.7.15 is ready to install."],
    ["update", UPDATE, "Update from 0.7.12", "This updates Kestrune from 0.7.12 to 0.7.15."],
    ["same", SAME, "0.7.15 installed", "Kestrune 0.7.15 is already installed. Installing it again repairs it."],
    ["newer", NEWER, "0.8.0 installed", "A newer Kestrune is already installed."],
    ["unknown", ODD, "", "Kestrune 0.7.15 is ready to install."],
  ])("status %s: the row note and the lead sentence", (_, app, note, lead) => {
    expect(rowNote(app)).toBe(note);
    expect(leadForOne(app)).toBe(lead);
  });

  it.each<[string, LookApp[], string]>([
    ["a new app", [NEW], "Install"],
    ["updates only", [UPDATE, kestlore("update", "0.1")], "Update"],
    ["a repair", [SAME], "Repair"],
    ["repairs only", [SAME, kestlore("same", "0.7.15")], "Repair"],
    ["an update and a new app", [UPDATE, kestlore("new")], "Install"],
    ["an update and a repair", [UPDATE, kestlore("same", "0.7.15")], "Install"],
    ["a status the page does not know", [ODD], "Install"],
    ["nothing", [], "Install"],
  ])("the main button for %s", (_, chosen, label) => {
    expect(actionFor(chosen)).toBe(label);
  });

  const named = (name: string) => ({ name });
  it.each<[string, (string | { name: string })[], string]>([
    ["nothing", [], ""],
    ["one name", ["Kestrune"], "Kestrune"],
    ["two names", ["Kestrune", "Kestlore"], "Kestrune and Kestlore"],
    ["three apps", [named("A"), named("B"), named("C")], "A, B and C"],
    ["names and apps mixed", ["A", named("B"), "C", named("D")], "A, B, C and D"],
  ])("names joins %s", (_, items, sentence) => {
    expect(names(items)).toBe(sentence);
  });

  it("names leaves the list it is given as it was", () => {
    const items = ["A", "B", "C"];
    names(items);
    expect(items).toEqual(["A", "B", "C"]);
  });
  const damaged = "This setup file is damaged.";
  const notRemoved = "Kestrune could not be removed.";
  it.each<[string, string, string, string, string]>([
    ["a sentence that begins with the lead", damaged, "This setup file is damaged. Download it again.", "", "Download it again."],
    ["the lead alone, with a fallback", damaged, "This setup file is damaged.", "Download it again.", "Download it again."],
    ["nothing, with a fallback", damaged, "", "Download it again.", "Download it again."],
    ["a sentence of its own", damaged, "The setup's payload ends early.", "Download it again.", "The setup's payload ends early."],
    ["an engine's sentence that repeats the lead", notRemoved, "Kestrune could not be removed. Nothing was changed that you need.", "", "Nothing was changed that you need."],
    ["a cause in its own words", notRemoved, "Kestrune's uninstaller stopped with code 2.", "", "Kestrune's uninstaller stopped with code 2."],
    ["the lead inside a longer first word", damaged, "This setup file is damaged.Download", "", "This setup file is damaged.Download"],
    ["blanks around it", notRemoved, "  Kestrune could not be removed.  Try later. ", "", "Try later."],
  ])("underLead: %s", (_, lead, said, fallback, shown) => {
    expect(underLead(lead, said, fallback)).toBe(shown);
  });
});

describe("folders", () => {
  it.each<[string, string, boolean, string]>([
    ["D:\\Apps", "Kestrune", true, "D:\\Apps\\Kestrune"],
    ["D:\\Apps\\", "Kestrune", true, "D:\\Apps\\Kestrune"],
    ["D:\\Apps\\Kestrune", "Kestrune", true, "D:\\Apps\\Kestrune"],
    ["D:\\Apps\\kestrune", "Kestrune", true, "D:\\Apps\\kestrune"],
    ["D:\\Apps\\KESTRUNE\\/", "Kestrune", true, "D:\\Apps\\KESTRUNE"],
    ["D:\\Apps\\Kestrune", "Kestrune", false, "D:\\Apps\\Kestrune\\Kestrune"],
    ["D:/Apps/Kestrune/", "Kestrune", true, "D:/Apps/Kestrune"],
    ["D:/Apps/", "Kestrune", true, "D:/Apps\\Kestrune"],
    ["D:\\Apps\\Kestrune Reader", "Kestrune", true, "D:\\Apps\\Kestrune Reader\\Kestrune"],
    ["D:\\Apps\\Kestrune ", "Kestrune", true, "D:\\Apps\\Kestrune \\Kestrune"],
    ["D:\\Apps\\ärger", "Ärger", true, "D:\\Apps\\ärger\\Ärger"],
    ["D:\\Apps\\Ärger", "Ärger", true, "D:\\Apps\\Ärger"],
    ["Kestrune", "Kestrune", true, "Kestrune"],
    ["C:\\", "Kestrune", true, "C:\\Kestrune"],
  ])("targetFor(%j, %j, alone %s) is %j", (folder, product, alone, target) => {
    expect(targetFor(folder, product, alone)).toBe(target);
  });

  it.each<[string, LookApp, string]>([
    ["an installed app stays in its own folder", UPDATE, "C:\\Program Files\\Kestrune"],
    ["a new app goes into the chosen folder", NEW, "D:\\Apps\\Kestrune"],
    ["an empty installed version counts as not installed", kestrune("new", ""), "D:\\Apps\\Kestrune"],
  ])("whereFor: %s", (_, app, where) => {
    expect(whereFor(app, "D:\\Apps", true)).toBe(where);
  });

  it.each<[string, string, boolean]>([
    ["C:\\Program Files", "C:\\Program Files", false],
    ["C:\\Program Files\\Writing", "C:\\Program Files", false],
    ["c:\\program files\\", "C:\\Program Files", false],
    ["C:\\PROGRAM FILES\\Kestrune Reader", "c:\\program files\\", false],
    ["C:\\Program Files\\\\", "C:\\Program Files", false],
    ["C:\\Program Files (x86)", "C:\\Program Files", true],
    ["C:\\Program FilesX\\Kestrune", "C:\\Program Files", true],
    ["C:\\", "C:\\Program Files", true],
    ["D:\\Program Files", "C:\\Program Files", true],
    ["D:\\Apps", "C:\\Program Files", true],
  ])("outsideProgramFiles(%j, %j) is %s", (folder, programFiles, outside) => {
    expect(outsideProgramFiles(folder, programFiles)).toBe(outside);
  });
});

describe("room", () => {
  // The engine's room check has the same table: the figure shown is the
  // figure it refuses by.
  const m = 4_194_304;
  it.each<[string, { folder: string; bytes: number; package: number }[], { drive: string; bytes: number }[]]>([
    ["nothing chosen", [], []],
    ["one app into Program Files", [{ folder: "C:\\Program Files\\Kestrune Reader", bytes: 25_296_412, package: 7_000_000 }], [{ drive: "C:", bytes: 25_296_412 + 7_000_000 + m }]],
    [
      "one app on another drive",
      [{ folder: "d:\\Apps\\Kestrune Reader", bytes: 25_296_412, package: 7_000_000 }],
      [{ drive: "D:", bytes: 25_296_412 + m }, { drive: "C:", bytes: 7_000_000 + m }],
    ],
    [
      "two apps on two drives",
      [{ folder: "D:\\Apps\\Kestrune Reader", bytes: 100, package: 5 }, { folder: "C:\\Program Files\\Kestrune Notes", bytes: 200, package: 7 }],
      [{ drive: "D:", bytes: 100 + m }, { drive: "C:", bytes: 200 + 7 + m }],
    ],
    [
      "two apps on one other drive",
      [{ folder: "E:\\A\\One", bytes: 100, package: 9 }, { folder: "e:\\B\\Two", bytes: 50, package: 3 }],
      [{ drive: "E:", bytes: 150 + m }, { drive: "C:", bytes: 9 + m }],
    ],
  ])("roomNeeds: %s", (_, uses, needs) => {
    expect(roomNeeds(uses, "C:\\Program Files", m)).toEqual(needs);
  });

  it.each<[string, { drive: string; bytes: number }[], string]>([
    ["nothing", [], "Needs 0 bytes of space."],
    ["one drive", [{ drive: "C:", bytes: 36_490_716 }], "Needs 36.5 MB of space on C:."],
    ["two drives", [{ drive: "D:", bytes: 29_490_716 }, { drive: "C:", bytes: 11_194_304 }], "Needs 29.5 MB of space on D: and 11.2 MB on C:."],
    ["three drives", [{ drive: "D:", bytes: 999 }, { drive: "E:", bytes: 28_292 }, { drive: "C:", bytes: 1_000_000 }], "Needs 999 bytes of space on D:, 28 KB on E: and 1.0 MB on C:."],
  ])("roomWords: %s", (_, needs, words) => {
    expect(roomWords(needs)).toBe(words);
  });
});

describe("numbers", () => {
  it.each<[number, string]>([
    [0, "0 bytes"],
    [1, "1 bytes"],
    [999, "999 bytes"],
    [1_000, "1 KB"],
    [1_499, "1 KB"],
    [1_500, "2 KB"],
    [2_500, "3 KB"],
    [28_292, "28 KB"],
    [999_499, "999 KB"],
    [999_500, "1000 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1.0 MB"],
    [1_049_999, "1.0 MB"],
    [1_150_000, "1.1 MB"], // 1.15 is a little under itself as a double
    [1_250_000, "1.3 MB"], // an exact tie goes up
    [10_398_208, "10.4 MB"],
    [25_296_412, "25.3 MB"],
    [999_999_999, "1000.0 MB"],
  ])("size(%d) is %j", (bytes, words) => {
    expect(size(bytes)).toBe(words);
  });

  it.each<[string, string, string]>([
    ["unpack", "Unpacking", ""],
    ["files", "Copying its files", "Removing its files"],
    ["windows", "Telling Windows about it: file types, shortcuts, Settings → Apps", "Taking it out of Windows"],
    ["finish", "Leaving a way to remove it later", "Tidying up"],
    ["done", "Installed", "Removed"],
    ["nonsense", "", ""],
    ["", "", ""],
    ["Files", "", ""],
    ["constructor", "", ""],
    ["toString", "", ""],
  ])("stepWords(%j) installing and removing", (step, installing, removing) => {
    expect(stepWords(step)).toBe(installing);
    expect(stepWords(step, false)).toBe(installing);
    expect(stepWords(step, true)).toBe(removing);
  });

  it.each<[number, number, string]>([
    [0, 100, "·"],
    [1, 1_000, "0%"],
    [42, 100, "42%"],
    [999, 1_000, "99%"],
    [100, 100, "✓"],
    [150, 100, "✓"],
    [0, 0, "✓"],
  ])("fileMark of %d of %d bytes is %j", (done, bytes, mark) => {
    expect(fileMark({ bytes, done })).toBe(mark);
  });

  it.each<[number, number | null | undefined, boolean | undefined, number]>([
    [0, 0, undefined, 0],
    [50, 100, undefined, 50],
    [1, 3, undefined, 33],
    [999, 1_000, false, 99],
    [100, 100, undefined, 99],
    [100, 100, false, 99],
    [100, 100, true, 100],
    [0, 0, true, 100],
    [150, 100, undefined, 99],
    [-5, 100, undefined, 0],
    [5, null, undefined, 0],
    [5, undefined, undefined, 0],
  ])("percent(%d, %s, finished %s) is %d", (done, total, finished, bar) => {
    expect(percent(done, total, finished)).toBe(bar);
  });
});
