// The texts the page shows, as the message tables key them: every literal the page's code
// passes to dlText, every static label of index.html (text, tooltip, placeholder,
// accessibility label; trimmed, white space runs as one blank), and every other string
// literal of the page's code that holds Chinese (texts built from tables, native-message
// shapes, log lines). Prints JSON {calls, labels, literals}; the tables and their check
// read it from here.
//
//   node scripts/page-texts.mjs [ui-dir]
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const HAN = /[\u3400-\u9fff\uff00-\uffef\u3000-\u303f]/;

/**
 * String literals of a JavaScript source: "…", '…' and `…` without substitutions.
 * Comments are skipped; a regular expression literal is not a string.
 * @param {string} source
 * @returns {{ text: string, at: number }[]}
 */
export function stringLiterals(source) {
  /** @type {{ text: string, at: number }[]} */
  const found = [];
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    if (c === "/" && source[i + 1] === "/") {
      i = source.indexOf("\n", i);
      if (i < 0) break;
      continue;
    }
    if (c === "/" && source[i + 1] === "*") {
      i = source.indexOf("*/", i + 2);
      if (i < 0) break;
      i += 2;
      continue;
    }
    if (c === "/" && startsRegex(source, i)) {
      i = regexEnd(source, i);
      continue;
    }
    if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      let raw = "";
      let plain = true;
      while (j < source.length && source[j] !== c) {
        if (source[j] === "\\") {
          raw += source.slice(j, j + 2);
          j += 2;
          continue;
        }
        if (c === "`" && source[j] === "$" && source[j + 1] === "{") plain = false;
        raw += source[j];
        j++;
      }
      if (plain) {
        try {
          const text =
            c === "`"
              ? raw.replace(/\\`/g, "`")
              : JSON.parse('"' + raw.replace(/\\'/g, "'").replace(/(?<!\\)"/g, '\\"') + '"');
          found.push({ text, at: i });
        } catch {
          // An escape JSON does not know: not a text the page shows.
        }
      }
      i = j + 1;
      continue;
    }
    i++;
  }
  return found;
}

/**
 * Whether the "/" at `at` opens a regular expression: it does where a value may start.
 * @param {string} source
 * @param {number} at
 */
function startsRegex(source, at) {
  let j = at - 1;
  while (j >= 0 && /\s/.test(source[j])) j--;
  if (j < 0) return true;
  if ("(,=:[!&|?{};+-*%<>~^".includes(source[j])) return true;
  return /\b(return|typeof|case|in|of|void)$/.test(source.slice(Math.max(0, j - 6), j + 1));
}

/**
 * The index just past a regular expression literal that starts at `at`.
 * @param {string} source
 * @param {number} at
 */
function regexEnd(source, at) {
  let j = at + 1;
  let inClass = false;
  while (j < source.length && source[j] !== "\n") {
    const c = source[j];
    if (c === "\\") {
      j += 2;
      continue;
    }
    if (c === "[") inClass = true;
    else if (c === "]") inClass = false;
    else if (c === "/" && !inClass) return j + 1;
    j++;
  }
  return j;
}

/**
 * The literals passed straight to dlText("…").
 * @param {string} source
 */
export function dlTextCalls(source) {
  return stringLiterals(source)
    .filter(({ at }) => /dlText\(\s*$/.test(source.slice(Math.max(0, at - 12), at)))
    .map(({ text }) => text);
}

/** @param {string} text */
const label = (text) => text.replace(/\s+/g, " ").trim();

/**
 * The static labels of the page's document.
 * @param {string} html
 */
export function staticLabels(html) {
  /** @type {string[]} */
  const labels = [];
  const body = html.replace(/<script[\s\S]*?<\/script>|<style[\s\S]*?<\/style>|<!--[\s\S]*?-->/g, "");
  for (const m of body.matchAll(/\s(?:title|placeholder|aria-label)="([^"]*)"/g)) labels.push(label(m[1]));
  for (const m of body.matchAll(/>([^<>]+)</g)) labels.push(label(m[1]));
  const title = html.match(/<title>([^<]*)<\/title>/);
  if (title) labels.push(label(title[1]));
  return labels.filter((t) => t !== "" && HAN.test(t));
}

/**
 * @param {string} uiDir
 */
export function pageTexts(uiDir) {
  const calls = new Set();
  const literals = new Set();
  for (const name of readdirSync(uiDir).sort()) {
    if (!name.endsWith(".js")) continue;
    const source = readFileSync(path.join(uiDir, name), "utf8");
    for (const text of dlTextCalls(source)) calls.add(text);
    for (const { text } of stringLiterals(source)) if (HAN.test(text)) literals.add(text);
  }
  const labels = new Set(staticLabels(readFileSync(path.join(uiDir, "index.html"), "utf8")));
  for (const t of [...calls, ...labels]) literals.delete(t);
  return { calls: [...calls].sort(), labels: [...labels].sort(), literals: [...literals].sort() };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const uiDir = process.argv[2] ?? path.join(here, "..", "ui");
  process.stdout.write(JSON.stringify(pageTexts(uiDir), null, 1) + "\n");
}
