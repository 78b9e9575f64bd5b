/*
 * Supplies a small in-memory site for probing the GTK window runtime: a path-to-content map
 * holding a page, two modules and a JSON file, plus an assets type built from such a map. The
 * page's inline script calls the bridge first, then its module exercises listeners, key, resize,
 * context-menu and drag events, storage, fetch and a run of invoke calls. It reports all of these
 * in one "ready" call and acts on the plan that call returns, storing a value or closing the
 * window.
 */
#include "test_assets.hpp"


namespace kestrune::fw::gtk_test {

// Hands the map to RuntimeAssets as given and adds one script hash, passed with its single quotes
// in place.
TestAssets::TestAssets(const std::map<std::string, std::string>& files) : RuntimeAssets(files) {
  add_script_hash("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

std::map<std::string, std::string> probe_files() {
  std::map<std::string, std::string> files;
  // The inline script invokes "inline_ran" before the module loads; the pad fills the viewport, so
  // events aimed at the page land on an element.
  files["/index.html"] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.__kestrune.invoke("inline_ran", {});</script>
<script type="module" src="/main.js"></script>
</head><body style="margin:0"><div id="pad" style="width:100vw;height:100vh">probe</div></body></html>
)";
  // main.js imports this as "./lib/shout.js", so the key must sit under /lib; shout("hi") gives
  // "HI!".
  files["/lib/shout.js"] = R"(export function shout(text) { return text.toUpperCase() + "!"; }
)";
  files["/data.json"] = R"({"answer": 42})";
  // Every invoke goes through settle, so a rejected call becomes {ok: false, ...} and the "ready"
  // payload is still sent. The second "ping" listener is removed at once, so a ping should bring
  // only the pong with first: true.
  files["/main.js"] = R"JS(import { shout } from "./lib/shout.js";

const k = window.__kestrune;
const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, value: error instanceof Error ? "Error: " + error.message : error }),
  );

let evalBlocked = false;
try { eval("1"); } catch (e) { evalBlocked = true; }
const loads = Number(sessionStorage.getItem("loads") || 0) + 1;
sessionStorage.setItem("loads", String(loads));
let stored = null;
try { stored = localStorage.getItem("kestrune.test"); } catch (e) { stored = "failed: " + e; }

k.listen("ping", (payload) => { k.invoke("pong", { payload, first: true }); });
const unlisten = k.listen("ping", () => { k.invoke("pong", { second: true }); });
unlisten();
document.addEventListener("keydown", (e) => { k.invoke("key", { key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey }); });
k.listen("fw:window-resized", () => { k.invoke("resized", {}); });
document.addEventListener("contextmenu", () => { k.invoke("contextmenu", {}); });
window.__enters = 0;
window.__drops = 0;
document.addEventListener("dragenter", () => { window.__enters += 1; });
document.addEventListener("dragover", (e) => { e.preventDefault(); });
document.addEventListener("drop", (e) => {
  e.preventDefault();
  window.__drops += 1;
  k.invoke("dropped", { types: [...e.dataTransfer.types] });
});
window.__marker = "still here";

const missing = await fetch("/nothing-here.js").then((r) => r.status, (e) => "failed: " + e);
const data = await fetch("/data.json").then(async (r) => ({
  status: r.status, type: r.headers.get("content-type"), body: await r.json(),
}));

const plan = await k.invoke("ready", {
  label: k.label,
  href: location.href,
  shout: shout("hi"),
  evalBlocked,
  loads,
  stored,
  missing,
  data,
  secure: window.isSecureContext,
  echo: await settle(k.invoke("echo", { text: "grüß — \u2028 \"q\"", n: [1, 2.5, null] })),
  refuse: await settle(k.invoke("refuse", {})),
  missingKey: await settle(k.invoke("needs_path", {})),
  badArgs: await settle(k.invoke("needs_path", { path: 7 })),
  unknown: await settle(k.invoke("no_such_command", {})),
  notAllowed: await settle(k.invoke("fw:window|minimize", {})),
  size: await settle(k.invoke("fw:window|inner_size", {})),
  title: await settle(k.invoke("fw:window|title", {})),
});
if (plan && typeof plan.store === "string") {
  localStorage.setItem("kestrune.test", plan.store);
  await k.invoke("stored", { value: localStorage.getItem("kestrune.test") });
}
if (plan && plan.close) await k.invoke("fw:window|close", {});
)JS";
  return files;
}

}  // namespace kestrune::fw::gtk_test
