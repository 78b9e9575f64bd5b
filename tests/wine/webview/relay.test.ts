/// <reference types="node" />
// The stand-in runtime's relay, both ways, against webview-probe under Wine
// in the prefix WINEPREFIX names (made with --web-view): what the host does
// to its web view arrives here as JSON lines, and page events sent from here
// reach the host's handlers, their answers read back (the page service's
// response from the host's stream, the host's cancel and handled flags).

import { spawn } from "node:child_process";
import { afterAll, beforeAll, expect, test } from "vitest";
import { need } from "../../e2e/harness";
import { call, record, RelayPeer } from "./relay-peer";

const wineRun = need("KESTRUNE_WINE_RUN");
const probe = need("KESTRUNE_WEBVIEW_PROBE");

let peer: RelayPeer;
let exited: Promise<number | null>;

beforeAll(async () => {
  peer = await RelayPeer.listen();
  // Output to nothing: Wine's helpers would hold a pipe open.
  const child = spawn(wineRun, [probe, "C:\\users\\Public\\relay-data"], {
    stdio: "ignore",
    env: { ...process.env, KESTRUNE_WEBVIEW_RELAY: peer.address },
  });
  exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
});

afterAll(async () => {
  await peer.stop();
});

test("the host's own doings reach the peer, and the page's events reach the host", async () => {
  const hello = await peer.waitFor("the greeting", (r) => r["relay"] === "kestrune-webview");
  expect(hello["version"]).toBe(1);

  // The options come first, so the peer knows the app's own scheme.
  const options = await peer.waitFor("the options", record("EnvironmentOptions"));
  expect(options["customSchemes"]).toEqual([
    { scheme: "kestrune", treatAsSecure: 1, hasAuthorityComponent: 1, allowedOrigins: [] },
  ]);

  // What a browser must do: navigate (asked once the host has let its own
  // navigation start), add the script, apply settings and bounds, run a script.
  await peer.waitFor(
    "the host's navigation",
    record("NavigationStarting", { view: 0, uri: "kestrune://app/index.html", by: "host", cancelled: 0 }),
  );
  const added = await peer.waitFor("the added script", call("AddScriptToExecuteOnDocumentCreated"));
  expect(added["args"]).toEqual(["window.probe = 1;\n"]);
  expect(added["id"]).toBe("1");
  expect((await peer.waitFor("the lock-down", call("put_AreDevToolsEnabled")))["args"]).toEqual([0]);
  expect((await peer.waitFor("the browser keys", call("put_AreBrowserAcceleratorKeysEnabled")))["args"]).toEqual([0]);
  expect((await peer.waitFor("the bounds", call("put_Bounds")))["args"]).toEqual([0, 0, 640, 500]);
  const executing = await peer.waitFor("the script to run", call("ExecuteScript"));
  expect(executing["args"]).toEqual(["document.title"]);

  // The script's result goes back to the host's completion handler.
  peer.send({ page: "executed", call: executing["id"], result: '"Probe"' });
  await peer.waitFor("the script's result at the host", (r) =>
    call("PostWebMessageAsJson")(r) && JSON.stringify(r["args"]) === JSON.stringify(['{"executed":"Probe"}']),
  );

  // Page-service requests, answered from the host's response stream.
  peer.send({ page: "request", uri: "kestrune://app/index.html", id: "page" });
  peer.send({ page: "request", uri: "kestrune://app/slow.js", context: "script", id: "deferred" });
  peer.send({ page: "request", uri: "kestrune://app/missing.png", context: "image", id: "missing" });
  peer.send({ page: "request", uri: "https://elsewhere.example/", id: "foreign" });
  const page = await peer.waitFor("the page", record("WebResourceRequested", { id: "page" }));
  expect(page).toMatchObject({
    answered: 1,
    status: 200,
    headers: { "Content-Type": "text/html", "Content-Security-Policy": "default-src 'self'" },
    body: "<!doctype html><p>probe</p>",
  });
  const deferred = await peer.waitFor("the deferred answer", record("WebResourceRequested", { id: "deferred" }));
  expect(deferred).toMatchObject({ status: 200, body: "slow();", context: 6 });
  const missing = await peer.waitFor("the missing file", record("WebResourceRequested", { id: "missing" }));
  expect(missing).toMatchObject({ status: 404, reason: "Not Found" });
  const foreign = await peer.waitFor("the foreign request", record("WebResourceRequested", { id: "foreign" }));
  expect(foreign).toMatchObject({ filtered: 0 });
  expect(foreign["status"]).toBeUndefined();

  // A message from a given document, answered with PostWebMessageAsJson.
  peer.send({ page: "message", message: { id: 3, cmd: "look" }, source: "kestrune://app/index.html", id: "m" });
  await peer.waitFor("the message at the host", record("WebMessageReceived", { id: "m", handlers: 1 }));
  await peer.waitFor("the host's answer", (r) =>
    call("PostWebMessageAsJson")(r) &&
    JSON.stringify(r["args"]) === JSON.stringify(['{"source":"kestrune://app/index.html","message":{"id":3,"cmd":"look"}}']),
  );

  // Navigations and a new window: the host's decisions come back.
  peer.send({ page: "navigate", uri: "https://elsewhere.example/", id: "away" });
  peer.send({ page: "navigate", uri: "kestrune://app/index.html#top", id: "own" });
  peer.send({ page: "navigate", uri: "https://elsewhere.example/ad", frame: true, id: "frame" });
  peer.send({ page: "open", uri: "https://elsewhere.example/popup", id: "popup" });
  await peer.waitFor("the cancelled navigation", record("NavigationStarting", { id: "away", by: "page", cancelled: 1 }));
  await peer.waitFor("the allowed navigation", record("NavigationStarting", { id: "own", cancelled: 0 }));
  await peer.waitFor("the frame's", record("FrameNavigationStarting", { id: "frame", cancelled: 1 }));
  await peer.waitFor("the new window", record("NewWindowRequested", { id: "popup", handled: 1, newWindow: 0 }));

  // What the stand-in cannot take is said, not dropped.
  peer.send({ page: "message", view: 4, message: 1, id: "nowhere" });
  await peer.waitFor("the refusal", record("RelayError", { id: "nowhere", error: "no web view 4" }));

  // A close request: the host closes its web view and ends.
  peer.send({ page: "close", id: "bye" });
  await peer.waitFor("the close request", record("WindowCloseRequested", { id: "bye", handlers: 1 }));
  await peer.waitFor("the host's Close", call("Close"));
  await peer.waitForClose();
  expect(await exited).toBe(0);
});
