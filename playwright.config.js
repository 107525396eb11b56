import { defineConfig } from "@playwright/test";

// Debian's Chromium; the test run never downloads a browser of its own.
export default defineConfig({
  testDir: "tests/e2e",
  testMatch: "**/*.e2e.js",
  forbidOnly: Boolean(process.env.CI),
  fullyParallel: false,
  workers: 1,
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    // Headless Chromium prefers en-US, which would start the page in English; the tests
    // read the page in its own language unless they pick another.
    locale: "zh-CN",
    launchOptions: {
      executablePath: process.env.VASTMERE_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
