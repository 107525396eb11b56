// Saving a CSV text that a view built: through the host's save dialog where it has one, else
// as a download of the browser.

import { hostInfo } from "./bridge.js";
import { feed, setStatus } from "./feed.js";
import { dlText } from "./i18n.js";
import { make } from "./state.js";

/**
 * @param {string} defaultName
 * @param {string} text
 */
export function exportCsv(defaultName, text) {
  const host = hostInfo;
  if (host?.kind === "desktop" && host.capabilities?.includes("dialog")) {
    feed.saveDialog(
      {
        title: dlText("导出 CSV"),
        defaultName,
        filters: [{ name: dlText("CSV 表格"), extensions: ["csv"] }],
      },
      (path) => {
        if (path) feed.saveTextFile(path, text);
      },
    );
    return;
  }
  const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
  const link = make("a");
  link.href = url;
  link.download = defaultName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click has been handled.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  setStatus(dlText("已导出：") + defaultName, "done");
}
