// The bridge to the native side. It hides which host carries the calls: the desktop host
// (a WebKit script message handler out, evaluated script back) or the browser host
// (POST /bridge/invoke out, a server-sent-event stream back). Whatever carries them, a call
// gives a promise of the JSON reply or a rejection with a text.

/**
 * What the host injects before the page's scripts run (host.js).
 * @typedef {object} HostInfo
 * @property {"desktop" | "browser"} kind
 * @property {string} platform
 * @property {"posix" | "windows"} pathStyle
 * @property {string} version
 * @property {string[]} capabilities
 * @property {Deployment} [deployment] where this build's web pages and services are
 */

/**
 * The product's web addresses and services as this build was configured; an empty address
 * (or false) means not configured, and the page hides what would need it.
 * @typedef {object} Deployment
 * @property {string} homepage
 * @property {string} repository
 * @property {string} issues the public issue tracker; new issues are opened below it
 * @property {string} releases
 * @property {string} feedbackSite the feedback service's site name, shown in the privacy note
 * @property {boolean} feedback in-app feedback can be submitted
 * @property {boolean} updates the updater has a source
 */

/**
 * The pieces of the browser that the bridge uses, passed in so that it can be built in tests.
 * @typedef {object} BridgeEnv
 * @property {HostInfo | null} host
 * @property {{ postMessage(text: string): void } | null} [webkitHandler]
 * @property {typeof fetch} [fetch]
 * @property {typeof EventSource} [EventSource]
 * @property {{ hash: string, pathname: string, search: string }} [location]
 * @property {{ replaceState(data: unknown, unused: string, url: string): void }} [history]
 * @property {{ getItem(key: string): string | null, setItem(key: string, value: string): void }} [storage]
 * @property {(error: unknown) => void} [reportError]
 */

/**
 * What the desktop host calls back into.
 * @typedef {object} NativeEntry
 * @property {(id: number, ok: boolean, value: unknown) => void} reply
 * @property {(name: string, payload: unknown) => void} event
 * @property {(channelId: string, message: unknown) => void} channel
 */

/**
 * @typedef {object} Bridge
 * @property {HostInfo | null} hostInfo
 * @property {(cmd: string, args?: Record<string, unknown>) => Promise<unknown>} invoke
 * @property {(name: string, args?: Record<string, unknown>) => Promise<unknown>} hostOperation
 *   an operation of the host itself besides the commands (such as "dialog.save" or
 *   "update.check"); both hosts offer them, a page outside any host has none
 * @property {(name: string, handler: (payload: unknown) => void) => () => void} listen
 *   subscribe to a native event; gives the function that unsubscribes
 * @property {(onMessage: (message: unknown) => void) => Channel} createChannel
 * @property {NativeEntry} native
 */

const SECRET_KEY = "vastmere.bridge.k";

/**
 * A message channel passed to a command: it crosses the bridge as {"__channel": id} and
 * the native side's messages for that id reach onmessage.
 */
export class Channel {
  /**
   * @param {string} id
   * @param {(message: unknown) => void} onmessage
   * @param {(id: string) => void} onclose
   */
  constructor(id, onmessage, onclose) {
    this.id = id;
    this.onmessage = onmessage;
    this.onclose = onclose;
  }

  toJSON() {
    return { __channel: this.id };
  }

  /** Stops delivering messages; late ones are dropped. */
  close() {
    this.onclose(this.id);
  }
}

/**
 * The bridge secret from a URL fragment such as "#k=SECRET", or null.
 * @param {string} hash
 */
export function secretFromFragment(hash) {
  for (const part of hash.replace(/^#/, "").split("&")) {
    if (!part.startsWith("k=") || part.length === 2) continue;
    // decodeURIComponent, unlike form decoding, keeps a "+" of the secret as it is.
    try {
      return decodeURIComponent(part.slice(2));
    } catch {
      return part.slice(2);
    }
  }
  return null;
}

/**
 * @param {unknown} e
 * @returns {string}
 */
function textOf(e) {
  return e instanceof Error ? e.message : String(e);
}

/** The pseudo-event a page gets when the event stream came back after a gap. */
export const RECONNECTED = "bridge-reconnected";
const RECONNECT_DELAY_MS = 2000;

/**
 * @param {BridgeEnv} env
 * @returns {Bridge}
 */
export function createBridge(env) {
  const host = env.host;
  const report = env.reportError ?? (() => {});
  /** @type {Map<string, Set<(payload: unknown) => void>>} */
  const handlers = new Map();
  /** @type {Map<string, Channel>} */
  const channels = new Map();
  let channelSeq = 0;
  // Several pages (or a reload) may run at once; the prefix keeps their channel ids apart.
  const channelPrefix = Date.now().toString(36) + Math.random().toString(36).slice(2, 8);

  /**
   * @param {string} name
   * @param {unknown} payload
   */
  function dispatch(name, payload) {
    for (const h of handlers.get(name) ?? []) {
      try {
        h(payload);
      } catch (e) {
        report(e);
      }
    }
  }

  /**
   * @param {string} id
   * @param {unknown} message
   */
  function deliver(id, message) {
    const ch = channels.get(id);
    if (!ch) return;
    try {
      ch.onmessage(message);
    } catch (e) {
      report(e);
    }
  }

  /** @type {Map<number, { resolve: (v: unknown) => void, reject: (e: unknown) => void }>} */
  const pending = new Map();
  let callSeq = 0;

  /** @type {NativeEntry} */
  const native = {
    reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(typeof value === "string" ? value : JSON.stringify(value));
    },
    event: dispatch,
    channel: deliver,
  };

  /** @type {(cmd: string, body: string) => Promise<unknown>} */
  let send;
  /** @type {(name: string, body: string) => Promise<unknown>} */
  let sendHost = (name) => Promise.reject("宿主不提供此操作：" + name);
  /** @type {(name: string) => void} */
  let subscribe = () => {};

  if (host?.kind === "desktop") {
    const handler = env.webkitHandler;
    /**
     * @param {"cmd" | "plugin"} kind
     * @param {string} name
     * @param {string} body
     */
    const post = (kind, name, body) =>
      new Promise((resolve, reject) => {
        if (!handler) {
          reject("桥接不可用：缺少宿主的消息通道（" + name + "）");
          return;
        }
        const id = ++callSeq;
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(`{"id":${id},"${kind}":${JSON.stringify(name)},"args":${body}}`);
        } catch (e) {
          pending.delete(id);
          reject("桥接调用失败：" + textOf(e));
        }
      });
    send = (cmd, body) => post("cmd", cmd, body);
    sendHost = (name, body) => post("plugin", name, body);
  } else if (host?.kind === "browser") {
    const secret = takeSecret(env);
    /** @type {EventSource | null} */
    let source = null;
    /** @type {Promise<void>} */
    let ready = Promise.resolve();
    /** @type {Set<string>} */
    const subscribed = new Set();
    let opened = 0;
    /** @param {EventSource} es @param {string} name */
    const forward = (es, name) =>
      es.addEventListener(name, (ev) => dispatch(name, parseEventData(ev, report)));
    // The host closes a stream that falls behind or has no room for it; events sent
    // meanwhile are lost, so every open after the first tells the page to catch up.
    const connect = () => {
      if (!secret || !env.EventSource) return;
      const es = new env.EventSource("/bridge/events?k=" + encodeURIComponent(secret));
      source = es;
      es.addEventListener("open", () => {
        if (++opened > 1) dispatch(RECONNECTED, null);
      });
      es.addEventListener("error", () => {
        // A refused or ended stream is not retried by the browser itself.
        if (es.readyState === 2 && source === es) setTimeout(connect, RECONNECT_DELAY_MS);
      });
      es.addEventListener("channel", (ev) => {
        const data = parseEventData(ev, report);
        if (data && typeof data === "object" && "id" in data) {
          const d = /** @type {{ id: unknown, message?: unknown }} */ (data);
          deliver(String(d.id), d.message);
        }
      });
      for (const name of subscribed) forward(es, name);
      return es;
    };
    const first = connect();
    if (first) {
      // Calls wait for the stream, so that no event of their own is emitted before it.
      ready = new Promise((resolve) => {
        first.addEventListener("open", () => resolve(), { once: true });
        first.addEventListener("error", () => resolve(), { once: true });
      });
    }
    subscribe = (name) => {
      subscribed.add(name);
      if (source) forward(source, name);
    };
    const doFetch = env.fetch;
    /**
     * Commands and host operations take the same way; only the member naming them differs.
     * @param {"cmd" | "plugin"} kind
     * @param {string} name
     * @param {string} body
     */
    const post = async (kind, name, body) => {
      if (!secret) throw "桥接不可用：缺少访问密钥，请用启动时给出的完整地址打开页面";
      if (!doFetch) throw "桥接不可用：缺少 fetch";
      await ready;
      /** @type {Response} */
      let res;
      try {
        res = await doFetch("/bridge/invoke", {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Vastmere-Bridge": secret },
          body: `{"${kind}":${JSON.stringify(name)},"args":${body}}`,
        });
      } catch (e) {
        throw "桥接调用失败：" + textOf(e);
      }
      const text = await res.text().catch(() => "");
      if (res.status !== 200) {
        throw `桥接调用失败：HTTP ${res.status}${text ? " " + text.slice(0, 200) : ""}`;
      }
      /** @type {unknown} */
      let reply;
      try {
        reply = JSON.parse(text);
      } catch {
        throw "桥接调用失败：应答不是 JSON";
      }
      if (reply && typeof reply === "object") {
        if ("ok" in reply) return reply.ok;
        if ("err" in reply) throw typeof reply.err === "string" ? reply.err : JSON.stringify(reply.err);
      }
      throw "桥接调用失败：应答格式不对";
    };
    send = (cmd, body) => post("cmd", cmd, body);
    sendHost = (name, body) => post("plugin", name, body);
  } else {
    send = (cmd) => Promise.reject("页面不在 Vastmere 宿主中运行，无法调用 " + cmd);
  }

  return {
    hostInfo: host,
    native,
    invoke(cmd, args = {}) {
      /** @type {string} */
      let body;
      try {
        body = JSON.stringify(args);
      } catch (e) {
        return Promise.reject("参数无法序列化：" + textOf(e));
      }
      return send(cmd, body);
    },
    hostOperation(name, args = {}) {
      /** @type {string} */
      let body;
      try {
        body = JSON.stringify(args);
      } catch (e) {
        return Promise.reject("参数无法序列化：" + textOf(e));
      }
      return sendHost(name, body);
    },
    listen(name, handler) {
      let set = handlers.get(name);
      if (!set) {
        set = new Set();
        handlers.set(name, set);
        subscribe(name);
      }
      set.add(handler);
      const mine = set;
      return () => mine.delete(handler);
    },
    createChannel(onMessage) {
      const id = `${channelPrefix}-${++channelSeq}`;
      const ch = new Channel(id, onMessage, (cid) => channels.delete(cid));
      channels.set(id, ch);
      return ch;
    },
  };
}

/**
 * Reads the secret from the fragment (first load) or the session (reload), keeps it in the
 * session and takes it out of the visible address.
 * @param {BridgeEnv} env
 */
function takeSecret(env) {
  const loc = env.location;
  const fromUrl = loc ? secretFromFragment(loc.hash) : null;
  if (fromUrl && loc) {
    try {
      env.storage?.setItem(SECRET_KEY, fromUrl);
    } catch {
      // Without session storage a reload needs the full address again.
    }
    env.history?.replaceState(null, "", loc.pathname + loc.search);
    return fromUrl;
  }
  try {
    return env.storage?.getItem(SECRET_KEY) ?? null;
  } catch {
    return null;
  }
}

/**
 * @param {Event} ev
 * @param {(error: unknown) => void} report
 * @returns {unknown}
 */
function parseEventData(ev, report) {
  const data = /** @type {MessageEvent} */ (ev).data;
  try {
    return typeof data === "string" && data !== "" ? JSON.parse(data) : null;
  } catch (e) {
    report(e);
    return null;
  }
}

/**
 * The bridge of this page, built from the browser's globals. Defines the entry points the
 * desktop host calls (window.__vastmereBridge).
 * @returns {Bridge}
 */
function pageBridge() {
  const g = /** @type {any} */ (globalThis);
  const host = /** @type {HostInfo | undefined} */ (g.__VASTMERE_HOST__) ?? null;
  /** @type {BridgeEnv} */
  const env = {
    host,
    webkitHandler: g.webkit?.messageHandlers?.vastmere ?? null,
    fetch: typeof g.fetch === "function" ? g.fetch.bind(globalThis) : undefined,
    EventSource: g.EventSource,
    location: g.location,
    history: g.history,
    storage: safeSessionStorage(g),
    reportError: typeof g.reportError === "function" ? (e) => g.reportError(e) : undefined,
  };
  const b = createBridge(env);
  g.__vastmereBridge = b.native;
  return b;
}

/** @param {any} g */
function safeSessionStorage(g) {
  try {
    return g.sessionStorage ?? undefined;
  } catch {
    // Storage can be refused (for example for opaque origins).
    return undefined;
  }
}

export const bridge = pageBridge();
export const { hostInfo, invoke, hostOperation, listen, createChannel } = bridge;
