// The page's own window. Each call asks the host for one of its window
// operations on the window that shows this page; the host grants or refuses it
// by that window's capability, and a refusal reaches the caller as the
// promise's rejection (one sentence of text).

import { hostBridge, invokeFramework } from "./invoke";
import { listen, type Unlisten } from "./event";

/** The event the host sends to a window whenever its size changes. */
export const RESIZED_EVENT = "fw:window-resized";

/** What the taskbar shows of a long task. */
export type ProgressState = "none" | "normal" | "indeterminate" | "paused" | "error";

export interface Progress {
  state: ProgressState;
  /** 0 to 100; left out for states that show no amount. */
  progress?: number;
}

/** The label of the window that shows this page, or none outside a window. */
export function windowLabel(): string | undefined {
  return hostBridge()?.label;
}

export function minimize(): Promise<void> {
  return invokeFramework<void>("window|minimize");
}

/** Maximises the window, or restores it when it is maximised. */
export function toggleMaximize(): Promise<void> {
  return invokeFramework<void>("window|toggle_maximize");
}

export function close(): Promise<void> {
  return invokeFramework<void>("window|close");
}

export function show(): Promise<void> {
  return invokeFramework<void>("window|show");
}

export function isMaximized(): Promise<boolean> {
  return invokeFramework<boolean>("window|is_maximized");
}

/** Picks the window up to move it with the pointer that is pressed now. */
export function startDragging(): Promise<void> {
  return invokeFramework<void>("window|start_dragging");
}

export function setProgressBar(progress: Progress): Promise<void> {
  const args: Record<string, unknown> = { state: progress.state };
  if (progress.progress !== undefined) args.progress = progress.progress;
  return invokeFramework<void>("window|set_progress", args);
}

/** Calls `handler` whenever the window is resized. The event carries no
 * size: the page asks for what it needs (the maximised question, say). */
export function onResized(handler: () => void): Promise<Unlisten> {
  return listen(RESIZED_EVENT, () => handler());
}
