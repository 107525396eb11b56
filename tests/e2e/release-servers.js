// Loopback stand-ins for the services a deployment names (web pages, release manifest and
// download, feedback service), a release signing key, and a browser host started from a
// copy of the program, which an update may replace and restart.
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { chmod, copyFile, mkdir, readFile, readdir, readlink, writeFile } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { bin, startServe } from "./serve.js";

/**
 * How a route answers: a status with a body (an object is sent as JSON), after a delay, or
 * a connection dropped without an answer.
 * @typedef {object} Answer
 * @property {number} [status]
 * @property {string | Buffer | object} [body]
 * @property {Record<string, string>} [headers]
 * @property {number} [delayMs]
 * @property {boolean} [drop]
 */

/**
 * A file for download, sent in `chunks` parts `delayMs` apart so that progress can be seen;
 * without `length` it goes out chunked, its size unknown to the client.
 * @typedef {object} Download
 * @property {Buffer} bytes
 * @property {number} [chunks]
 * @property {number} [delayMs]
 * @property {boolean} [length]
 */

/**
 * @typedef {object} Received
 * @property {string} method
 * @property {string} url path and query
 * @property {Record<string, string | string[] | undefined>} headers
 * @property {string} body
 * @property {number} at when it arrived (Date.now())
 * @property {number} [answeredAt]
 */

const sleep = (/** @type {number} */ ms) => new Promise((r) => setTimeout(r, ms));

/**
 * One loopback server for every service. Routes are set and changed by the test while the
 * program runs; every request is recorded.
 */
export async function startReleaseServer() {
  /** @type {Received[]} */
  const received = [];
  /** @type {Map<string, Answer | ((r: Received) => Answer)>} */
  const routes = new Map();
  /** @type {Map<string, Download>} */
  const downloads = new Map();
  const page = {
    status: 200,
    body: "<!doctype html><title>ok</title>ok",
    headers: { "Content-Type": "text/html" },
  };
  for (const p of ["/home", "/repo", "/releases", "/issues/new"]) routes.set(p, page);

  // An issue address carries a whole report in its query.
  const server = http.createServer({ maxHeaderSize: 1 << 20 }, (req, res) => {
    /** @type {Buffer[]} */
    const parts = [];
    req.on("data", (d) => parts.push(d));
    req.on("end", async () => {
      const r = {
        method: req.method ?? "",
        url: req.url ?? "",
        headers: req.headers,
        body: Buffer.concat(parts).toString("utf8"),
        at: Date.now(),
      };
      received.push(/** @type {Received} */ (r));
      const route = new URL(r.url, "http://x").pathname;
      const file = downloads.get(route);
      if (file) {
        await sendDownload(res, file);
      } else {
        const found = routes.get(route);
        const a = typeof found === "function" ? found(r) : (found ?? { status: 404, body: "no such route" });
        if (a.delayMs) await sleep(a.delayMs);
        if (a.drop) {
          res.socket?.destroy();
        } else {
          const json = a.body !== undefined && typeof a.body === "object" && !Buffer.isBuffer(a.body);
          const body = json ? JSON.stringify(a.body) : (a.body ?? "");
          res.writeHead(a.status ?? 200, {
            ...(json ? { "Content-Type": "application/json" } : {}),
            ...a.headers,
          });
          res.end(body);
        }
      }
      /** @type {Received} */ (r).answeredAt = Date.now();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(null)));
  const port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;
  const base = `http://127.0.0.1:${port}`;

  return {
    base,
    received,
    /**
     * @param {string} route a path
     * @param {Answer | ((r: Received) => Answer)} answer
     */
    answer(route, answer) {
      routes.set(route, answer);
    },
    /**
     * @param {string} route
     * @param {Download} file
     */
    serveFile(route, file) {
      downloads.set(route, file);
    },
    /** @param {string} route the requests that reached a path */
    to(route) {
      return received.filter((r) => new URL(r.url, "http://x").pathname === route);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve(null)));
    },
  };
}

/**
 * @param {http.ServerResponse} res
 * @param {Download} file
 */
async function sendDownload(res, file) {
  const { bytes, chunks = 1, delayMs = 0, length = true } = file;
  res.writeHead(200, {
    "Content-Type": "application/octet-stream",
    ...(length ? { "Content-Length": String(bytes.length) } : {}),
  });
  const size = Math.ceil(bytes.length / chunks);
  for (let at = 0; at < bytes.length; at += size) {
    if (at > 0 && delayMs) await sleep(delayMs);
    if (!res.write(bytes.subarray(at, at + size))) await new Promise((r) => res.once("drain", r));
  }
  res.end();
}

/** A port nothing listens on: taken from the system, then let go. */
export async function closedPort() {
  const s = net.createServer();
  await new Promise((resolve) => s.listen(0, "127.0.0.1", () => resolve(null)));
  const port = /** @type {import("node:net").AddressInfo} */ (s.address()).port;
  await new Promise((resolve) => s.close(() => resolve(null)));
  return port;
}

/** The manifest's key of this machine, as the program names it. */
export const platformKey = `${os.platform()}-${os.machine()}`;

/**
 * What a release's signature covers: its version, its platform and its file's SHA-256.
 * @param {string} version
 * @param {Buffer} file
 * @param {string} [platform]
 */
export const releaseStatement = (version, file, platform = platformKey) =>
  `vastmere ${version} ${platform} sha256:${createHash("sha256").update(file).digest("hex")}`;

/**
 * A release signing key: the public half as the deployment names it, a signer of any
 * bytes, and a signer of a release's statement.
 */
export function releaseKey() {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const der = publicKey.export({ type: "spki", format: "der" });
  /** @param {Buffer | string} data */
  const signBytes = (data) => sign(null, Buffer.from(data), privateKey).toString("base64");
  return {
    publicKey: der.subarray(der.length - 32).toString("base64"),
    sign: signBytes,
    /**
     * @param {string} version
     * @param {Buffer} file
     * @param {string} [platform]
     */
    signRelease: (version, file, platform) => signBytes(releaseStatement(version, file, platform)),
  };
}

/**
 * Writes a deployment file and gives the environment that makes the host read it.
 * @param {string} dir
 * @param {Record<string, string>} values
 */
export async function deploymentEnv(dir, values) {
  const file = path.join(dir, "deployment.json");
  await writeFile(file, JSON.stringify(values));
  return { VASTMERE_DEPLOYMENT_FILE: file };
}

/**
 * A copy of the program in a folder of the test's own, which an update may replace.
 * @param {string} dir
 */
export async function copyProgram(dir) {
  const program = path.join(dir, "vastmere");
  await copyFile(bin, program);
  await chmod(program, 0o755);
  return program;
}

/**
 * `vastmere serve` run from another file of the program: a shell that execs it, so that the
 * process (and /proc/self/exe) is that file.
 * @param {string} program
 * @param {string} dataHome
 * @param {Record<string, string>} env
 */
export function startServeFrom(program, dataHome, env) {
  return startServe(dataHome, env, ["sh", "-c", 'shift; exec "$0" "$@"', program]);
}

/**
 * The processes running a file: by /proc/PID/exe, which names a replaced file with
 * " (deleted)" after it.
 * @param {string} program
 * @returns {Promise<{ pid: number, replaced: boolean, args: string[] }[]>}
 */
export async function processesOf(program) {
  const found = [];
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const exe = await readlink(`/proc/${name}/exe`);
      if (exe !== program && exe !== program + " (deleted)") continue;
      const args = (await readFile(`/proc/${name}/cmdline`, "utf8")).split("\0").filter(Boolean);
      found.push({ pid: Number(name), replaced: exe !== program, args });
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

/**
 * Ends every process running the file, and waits until they are gone.
 * @param {string} program
 */
export async function endProcessesOf(program) {
  for (const p of await processesOf(program)) {
    try {
      process.kill(p.pid, "SIGTERM");
    } catch {
      // Already ended.
    }
  }
  for (let i = 0; i < 100 && (await processesOf(program)).length > 0; i++) await sleep(50);
}

/**
 * The session logs folder of a data directory.
 * @param {string} dataHome
 */
export const logsOf = (dataHome) => path.join(dataHome, "com.vastmere.app", "logs");

/** The line a session's log ends with when the program exits normally. */
export const END_MARKER = "── 会话正常退出 ──";

/**
 * Leaves the log of an earlier session in a data directory: one that ends without the end
 * marker is a session that crashed.
 * @param {string} dataHome
 * @param {string} text
 */
export async function leaveSessionLog(dataHome, text) {
  await mkdir(logsOf(dataHome), { recursive: true, mode: 0o700 });
  await chmod(path.dirname(logsOf(dataHome)), 0o700);
  await writeFile(path.join(logsOf(dataHome), "current.log"), text);
}
