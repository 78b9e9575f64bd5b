// Events pushed by the native side: a name and one JSON payload. The window
// must be allowed to listen (the host answers "event|listen" by its
// capability) before the page's handler is put on the bridge.

import { NOT_HOSTED, hostBridge, invokeFramework } from "./invoke";

/** Takes a handler off again; calling it twice does no harm. */
export type Unlisten = () => void;

/** Listens to the event `event`: asks the host whether this window may, then
 * registers `handler` for every payload that arrives. Rejects with the host's
 * refusal, and then nothing is registered. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  await invokeFramework("event|listen", { event });
  const host = hostBridge();
  if (!host) throw NOT_HOSTED;
  if (!host.listen) throw "the host delivers no events to this page";
  const off = host.listen(event, handler as (payload: unknown) => void);
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    off();
  };
}
