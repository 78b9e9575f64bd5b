/// <reference types="node" />
// The Linux side of the stand-in web-view runtime's relay (the protocol is
// described in standin/protocol.hpp): a TCP server on 127.0.0.1 that the
// stand-in, loaded by a Windows program under Wine, connects to. It keeps
// every record the stand-in sends, lets a caller wait for one, and sends
// page events back.

import { createServer, type Server, type Socket } from "node:net";

// One JSON line of the stand-in: a call of the host ({call, view, args,
// id?}), a record of what the stand-in did or saw ({record, ...}), or the
// greeting ({relay, version, process}).
export type RelayRecord = { [key: string]: unknown };

export class RelayPeer {
  readonly records: RelayRecord[] = [];
  private socket: Socket | undefined;
  private buffer = "";
  private waiters: Array<() => void> = [];
  private closed = false;

  private constructor(
    private readonly server: Server,
    readonly port: number,
  ) {
    server.on("connection", (socket) => {
      if (this.socket) {
        socket.destroy();
        return;
      }
      this.socket = socket;
      socket.setEncoding("utf8");
      socket.on("data", (chunk: string) => this.take(chunk));
      socket.on("close", () => {
        this.closed = true;
        this.wake();
      });
    });
  }

  // A peer listening on a free port of 127.0.0.1; the stand-in is told
  // KESTRUNE_WEBVIEW_RELAY=127.0.0.1:<port>.
  static async listen(): Promise<RelayPeer> {
    const server = createServer();
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(0, "127.0.0.1", () => resolve());
    });
    const address = server.address();
    if (address === null || typeof address === "string") throw new Error("no port");
    return new RelayPeer(server, address.port);
  }

  get address(): string {
    return `127.0.0.1:${this.port}`;
  }

  get connectionClosed(): boolean {
    return this.closed;
  }

  send(event: RelayRecord): void {
    if (!this.socket) throw new Error("the stand-in has not connected");
    this.socket.write(JSON.stringify(event) + "\n");
  }

  // The first record (of those kept, from the start) that `matches`, as soon
  // as it has come; fails after `limitMs` (a guard against a hang only).
  async waitFor(what: string, matches: (record: RelayRecord) => boolean, limitMs = 60_000): Promise<RelayRecord> {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const found = this.records.find(matches);
      if (found) return found;
      if (this.closed) throw new Error(`the relay closed before ${what}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no ${what} within ${limitMs} ms; records: ${JSON.stringify(this.records.slice(-8))}`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  // Resolves once the stand-in's side of the connection has closed.
  async waitForClose(limitMs = 60_000): Promise<void> {
    const deadline = Date.now() + limitMs;
    while (!this.closed) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error("the relay stayed open");
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  async stop(): Promise<void> {
    this.socket?.destroy();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private take(chunk: string): void {
    this.buffer += chunk;
    let end: number;
    while ((end = this.buffer.indexOf("\n")) >= 0) {
      const line = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 1);
      if (line.trim() !== "") this.records.push(JSON.parse(line) as RelayRecord);
    }
    this.wake();
  }

  private wake(): void {
    const waiters = this.waiters;
    this.waiters = [];
    for (const wake of waiters) wake();
  }
}

// Matchers for the two kinds of record.
export const call =
  (member: string, view: number | null = 0) =>
  (record: RelayRecord): boolean =>
    record["call"] === member && record["view"] === view;

export const record =
  (name: string, fields: RelayRecord = {}) =>
  (candidate: RelayRecord): boolean =>
    candidate["record"] === name &&
    Object.entries(fields).every(([key, value]) => JSON.stringify(candidate[key]) === JSON.stringify(value));
