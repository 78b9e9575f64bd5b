/*
 * Produces the page-side script of the browser test host, which stands in for the bridge a native
 * window installs. The script does nothing in frames, on pages not served over HTTP or HTTPS, or
 * where window.__kestrune already exists. Otherwise it defines a frozen __kestrune with invoke,
 * listen and __deliver. invoke numbers each call with the page's random 16-byte hex token and a
 * running count, and lets at most four fetches to /invoke be in flight; a freed slot passes
 * straight to the oldest queued call. It repeats a request every 10 ms with an X-Kestrune-Again
 * header while the host answers 425. Events arrive on an EventSource at /__host/events, named by
 * window and page, and go to every listener of their name.
 */
#include "bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::fw::testing {

namespace {

// `@LABEL@` stands for the window's label as a JSON string.
constexpr std::string_view kScript = R"js(// The Kestrune bridge of the browser test host.
(() => {
  "use strict";
  // Only the top document of a page served by the host gets a bridge: the
  // blank page a browser starts on and frames inside the page do not.
  if (window.top !== window || !/^https?:$/.test(location.protocol)) return;
  if (Object.prototype.hasOwnProperty.call(window, "__kestrune")) return;

  const label = @LABEL@;
  const handlers = new Map();
  // The host hands this page's calls to the program in the order they are
  // made here, as a native window does, though they travel over several
  // connections: each carries this page's token and its number.
  const page = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
  let made = 0;
  // The browser keeps six connections to the host, one of them this page's
  // event stream; a call holds one until it is answered. Fewer calls than
  // that travel at once, in the order made, so that a call never waits in
  // the browser behind later calls that wait at the host for it.
  const kInFlight = 4;
  let inFlight = 0;
  const queued = [];
  function takeSlot() {
    if (inFlight < kInFlight) {
      inFlight += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => queued.push(resolve));
  }
  function freeSlot() {
    const next = queued.shift();
    if (next) next();
    else inFlight -= 1;
  }

  // Hands one event to the page's listeners; one listener's failure does not
  // keep the event from the others.
  function deliver(event, payload) {
    const listening = handlers.get(event);
    if (!listening) return;
    for (const handler of [...listening]) {
      try {
        handler(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  // Each call is its own registration, so one function listened twice is
  // called twice and each unlisten takes away only its own.
  function listen(event, handler) {
    let listening = handlers.get(event);
    if (!listening) {
      listening = new Set();
      handlers.set(event, listening);
    }
    const entry = (payload) => handler(payload);
    listening.add(entry);
    return () => {
      listening.delete(entry);
    };
  }

  // Resolves with the command's answer; rejects with its rejection value as
  // the program wrote it. Trouble of the transport itself rejects with text.
  async function invoke(command, args) {
    // The arguments are made text first: a call that cannot be sent takes no number.
    const argsText = JSON.stringify(args === undefined ? {} : args);
    const head = JSON.stringify({ window: label, page, seq: made, command: String(command) });
    made += 1;
    const body = head.slice(0, -1) + ',"args":' + (argsText === undefined ? "{}" : argsText) + "}";
    let response;
    let text;
    await takeSlot();
    try {
      // "Too early": an earlier call of this page is still on its way (the
      // browser sent it again on a new connection), and this one goes again,
      // so that it does not hold a connection that one needs.
      for (let again = false; ; again = true) {
        try {
          response = await fetch("/invoke", {
            method: "POST",
            headers: again ? { "Content-Type": "application/json", "X-Kestrune-Again": "1" } : { "Content-Type": "application/json" },
            body,
            cache: "no-store",
          });
        } catch (error) {
          throw "the test host could not be reached: " + String(error);
        }
        text = await response.text();
        if (response.status !== 425) break;
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    } finally {
      freeSlot();
    }
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      throw "the test host answered " + response.status + " with no JSON: " + text;
    }
    if (answer !== null && typeof answer === "object") {
      if (Object.prototype.hasOwnProperty.call(answer, "ok")) return answer.ok;
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
    }
    throw "the test host answered " + response.status + " with neither ok nor error: " + text;
  }

  // The page's token tells the host when this page has gone.
  const events = new EventSource("/__host/events?window=" + encodeURIComponent(label) + "&page=" + page);
  events.onmessage = (message) => {
    let parsed;
    try {
      parsed = JSON.parse(message.data);
    } catch {
      return;
    }
    deliver(parsed.event, parsed.payload);
  };

  Object.defineProperty(window, "__kestrune", {
    value: Object.freeze({ label, invoke, listen, __deliver: deliver }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
)js";

}  // namespace

// Only the label differs between calls. invoke resolves with the value of an {"ok": …} answer and
// rejects with the value of an {"error": …} answer. It rejects with text when the host cannot be
// reached or answers with neither. Its body is the head's JSON with the closing brace cut off and
// the arguments' own JSON text appended, as in …,"command":"save","args":{"x":1}}.
std::string bridge_script(std::string_view label) {
  // A fresh copy each time; the template itself is never changed.
  std::string script(kScript);
  // The template holds one @LABEL@, in `const label = @LABEL@;`, and 7 is the length of that
  // marker.
  const auto at = script.find("@LABEL@");
  // The label goes in as a JSON string literal, so quotes and backslashes in it cannot end the
  // string early: main"1 goes in as "main\"1". Invalid UTF-8 bytes are replaced instead of
  // throwing.
  script.replace(at, 7, nlohmann::json(std::string(label)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return script;
}

}  // namespace kestrune::fw::testing
