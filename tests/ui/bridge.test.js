import http from "node:http";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { RECONNECTED, createBridge, secretFromFragment } from "../../ui/bridge.js";

const desktopHost = {
  kind: "desktop",
  platform: "linux",
  pathStyle: "posix",
  version: "0.1.0",
  capabilities: [],
};
const browserHost = { ...desktopHost, kind: "browser" };

describe("channels", () => {
  it("cross the bridge as {__channel: id}, with an id unique to the page", () => {
    const b = createBridge({ host: null });
    const one = b.createChannel(() => {});
    const two = b.createChannel(() => {});
    expect(one.id).not.toBe(two.id);
    expect(JSON.parse(JSON.stringify({ paths: ["/a"], progress: one }))).toEqual({
      paths: ["/a"],
      progress: { __channel: one.id },
    });
  });
});

describe("outside the host", () => {
  it("rejects every call with a text naming the command", async () => {
    const b = createBridge({ host: null });
    expect(b.hostInfo).toBeNull();
    await expect(b.invoke("list_volumes")).rejects.toMatch(/list_volumes/);
  });
});

describe("desktop host", () => {
  function desktop() {
    /** @type {any[]} */
    const sent = [];
    /** @type {unknown[]} */
    const reported = [];
    const b = createBridge({
      host: /** @type {any} */ (desktopHost),
      webkitHandler: { postMessage: (text) => sent.push(JSON.parse(text)) },
      reportError: (e) => reported.push(e),
    });
    return { b, sent, reported };
  }

  it("posts {id, cmd, args} and settles each call by its id", async () => {
    const { b, sent } = desktop();
    const first = b.invoke("list_volumes");
    const second = b.invoke("scan_start", { roots: ["/"], full: false });
    expect(sent).toEqual([
      { id: sent[0].id, cmd: "list_volumes", args: {} },
      { id: sent[1].id, cmd: "scan_start", args: { roots: ["/"], full: false } },
    ]);
    expect(sent[0].id).not.toBe(sent[1].id);
    b.native.reply(sent[1].id, false, "已有扫描在进行，请等当前扫描结束");
    b.native.reply(sent[0].id, true, [{ mount: "/" }]);
    b.native.reply(999, true, null); // unknown ids are ignored
    await expect(first).resolves.toEqual([{ mount: "/" }]);
    await expect(second).rejects.toBe("已有扫描在进行，请等当前扫描结束");
  });

  it("routes channel messages to their channel until it is closed", async () => {
    const { b, sent } = desktop();
    /** @type {unknown[]} */
    const got = [];
    const ch = b.createChannel((m) => got.push(m));
    const call = b.invoke("recycle_delete", { paths: ["/a"], progress: ch });
    expect(sent[0].args.progress).toEqual({ __channel: ch.id });
    b.native.channel(ch.id, { current: "/a", total: 1, done: 0 });
    b.native.channel("someone-else", { current: "x" });
    b.native.reply(sent[0].id, true, []);
    await call;
    ch.close();
    b.native.channel(ch.id, { current: "late" });
    expect(got).toEqual([{ current: "/a", total: 1, done: 0 }]);
  });

  it("posts host operations as {id, plugin, args}, settled by the same replies as commands", async () => {
    const { b, sent } = desktop();
    const args = {
      title: "导出 CSV",
      defaultName: "x.csv",
      filters: [{ name: "CSV 表格", extensions: ["csv"] }],
    };
    const saved = b.hostOperation("dialog.save", args);
    const cancelled = b.hostOperation("dialog.save", args);
    const command = b.invoke("show_window");
    expect(sent.slice(0, 2)).toEqual([
      { id: sent[0].id, plugin: "dialog.save", args },
      { id: sent[1].id, plugin: "dialog.save", args },
    ]);
    expect(new Set(sent.map((m) => m.id)).size).toBe(3);
    b.native.reply(sent[1].id, true, null);
    b.native.reply(sent[0].id, true, "/home/u/x.csv");
    b.native.reply(sent[2].id, true, null);
    await expect(saved).resolves.toBe("/home/u/x.csv");
    await expect(cancelled).resolves.toBeNull();
    await expect(command).resolves.toBeNull();
  });

  it("delivers events to every listener; a failing one is reported and the rest still run", () => {
    const { b, reported } = desktop();
    /** @type {unknown[]} */
    const got = [];
    b.listen("scan-finished", () => {
      throw new Error("boom");
    });
    const off = b.listen("scan-finished", (p) => got.push(p));
    b.native.event("scan-finished", "扫描完成");
    b.native.event("scan-started", { scanId: 1 });
    off();
    b.native.event("scan-finished", "again");
    expect(got).toEqual(["扫描完成"]);
    expect(reported).toHaveLength(2);
  });
});

describe("browser host", () => {
  /** @type {http.Server} */
  let server;
  let base = "";
  /** @type {{ secret: string | undefined, body: any }[]} */
  const calls = [];

  beforeAll(async () => {
    server = http.createServer((req, res) => {
      let text = "";
      req.on("data", (d) => (text += d));
      req.on("end", () => {
        const secret = req.headers["x-vastmere-bridge"];
        if (req.method !== "POST" || req.url !== "/bridge/invoke" || secret !== "s3cret") {
          res.writeHead(403).end("forbidden");
          return;
        }
        const body = JSON.parse(text);
        calls.push({ secret, body });
        res.writeHead(200, { "Content-Type": "application/json" });
        if (body.plugin === "update.check") res.end('{"ok":null}');
        else if (body.plugin !== undefined)
          res.end(JSON.stringify({ err: "不支持的宿主操作：" + body.plugin }));
        else if (body.cmd === "list_volumes") res.end('{"ok":[{"mount":"/"}]}');
        else if (body.cmd === "show_window") res.end('{"ok":null}');
        else res.end(JSON.stringify({ err: "unknown command: " + body.cmd }));
      });
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
    const addr = /** @type {import("node:net").AddressInfo} */ (server.address());
    base = `http://127.0.0.1:${addr.port}`;
  });

  afterAll(() => new Promise((r) => server.close(() => r(undefined))));

  /** @param {string} hash @param {Map<string, string>} stored */
  function browser(hash, stored) {
    /** @type {string[]} */
    const replaced = [];
    const b = createBridge({
      host: /** @type {any} */ (browserHost),
      fetch: (url, init) => fetch(base + String(url), init),
      location: { hash, pathname: "/", search: "" },
      history: { replaceState: (_d, _u, url) => replaced.push(url) },
      storage: {
        getItem: (k) => stored.get(k) ?? null,
        setItem: (k, v) => void stored.set(k, v),
      },
    });
    return { b, replaced };
  }

  it("takes the secret from the fragment, hides it and keeps it for a reload", async () => {
    const stored = new Map();
    const { b, replaced } = browser("#k=s3cret", stored);
    expect(replaced).toEqual(["/"]);
    await expect(b.invoke("list_volumes")).resolves.toEqual([{ mount: "/" }]);

    const reloaded = browser("", stored);
    expect(reloaded.replaced).toEqual([]);
    await expect(reloaded.b.invoke("show_window")).resolves.toBeNull();
  });

  it("sends {cmd, args} with channels serialised, and rejects with the native text", async () => {
    const { b } = browser("#k=s3cret", new Map());
    const ch = b.createChannel(() => {});
    calls.length = 0;
    await expect(b.invoke("recycle_delete", { paths: ["/x"], progress: ch })).rejects.toBe(
      "unknown command: recycle_delete",
    );
    expect(calls).toEqual([
      {
        secret: "s3cret",
        body: { cmd: "recycle_delete", args: { paths: ["/x"], progress: { __channel: ch.id } } },
      },
    ]);
  });

  it("turns a refused request into a rejection text", async () => {
    const { b } = browser("#k=wrong", new Map());
    await expect(b.invoke("list_volumes")).rejects.toMatch(/HTTP 403/);
  });

  it("posts host operations as {plugin, args} the way it posts commands", async () => {
    const { b } = browser("#k=s3cret", new Map());
    const ch = b.createChannel(() => {});
    calls.length = 0;
    await expect(b.hostOperation("update.check", { timeoutMs: 15000 })).resolves.toBeNull();
    await expect(b.hostOperation("update.install", { channel: ch.id })).rejects.toBe(
      "不支持的宿主操作：update.install",
    );
    expect(calls).toEqual([
      { secret: "s3cret", body: { plugin: "update.check", args: { timeoutMs: 15000 } } },
      { secret: "s3cret", body: { plugin: "update.install", args: { channel: ch.id } } },
    ]);
  });

  it("refuses host operations without a secret, as it refuses commands", async () => {
    const { b } = browser("", new Map());
    calls.length = 0;
    await expect(b.hostOperation("update.check", {})).rejects.toMatch(/密钥/);
    expect(calls).toEqual([]);
  });

  it("without any secret, rejects without calling", async () => {
    const { b } = browser("", new Map());
    calls.length = 0;
    await expect(b.invoke("list_volumes")).rejects.toMatch(/密钥/);
    expect(calls).toEqual([]);
  });
});

describe("secretFromFragment", () => {
  it.each([
    ["#k=abc", "abc"],
    ["#k=a%2Fb", "a/b"],
    ["#k=a+b", "a+b"],
    ["#x=1&k=z", "z"],
    ["", null],
    ["#k=", null],
  ])("%j → %j", (hash, want) => {
    expect(secretFromFragment(hash)).toBe(want);
  });
});

describe("the browser host's event stream", () => {
  /** A stand-in for the browser's EventSource, which Node does not have. */
  class FakeEventSource {
    /** @type {FakeEventSource[]} */
    static made = [];
    /** @param {string} url */
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      /** @type {Map<string, ((ev: any) => void)[]>} */
      this.listeners = new Map();
      FakeEventSource.made.push(this);
    }
    /** @param {string} name @param {(ev: any) => void} fn */
    addEventListener(name, fn) {
      this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
    }
    /** @param {string} name @param {any} [ev] */
    fire(name, ev = {}) {
      for (const fn of this.listeners.get(name) ?? []) fn(ev);
    }
  }

  it("comes back after the host closed it and tells the page to catch up", async () => {
    vi.useFakeTimers();
    try {
      FakeEventSource.made = [];
      const b = createBridge({
        host: /** @type {any} */ (browserHost),
        EventSource: /** @type {any} */ (FakeEventSource),
        location: { hash: "#k=s3cret", pathname: "/", search: "" },
        history: { replaceState: () => {} },
        sessionStorage: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
      });
      /** @type {unknown[]} */
      const batches = [];
      let caughtUp = 0;
      b.listen("scan-batch", (p) => batches.push(p));
      b.listen(RECONNECTED, () => caughtUp++);
      const first = FakeEventSource.made[0];
      first.fire("open");
      expect(caughtUp).toBe(0);

      // The host closed the stream for good (it fell behind): a new one after a pause.
      first.readyState = 2;
      first.fire("error");
      expect(FakeEventSource.made).toHaveLength(1);
      vi.advanceTimersByTime(2000);
      expect(FakeEventSource.made).toHaveLength(2);
      const second = FakeEventSource.made[1];
      expect(second.url).toBe("/bridge/events?k=s3cret");
      second.fire("open");
      expect(caughtUp).toBe(1);
      // Events of the new stream reach the handlers subscribed before it existed.
      second.fire("scan-batch", { data: "[1]" });
      expect(batches).toEqual([[1]]);

      // The browser's own retry of a dropped stream opens the same object again.
      second.fire("error");
      second.fire("open");
      expect(caughtUp).toBe(2);
      expect(FakeEventSource.made).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
