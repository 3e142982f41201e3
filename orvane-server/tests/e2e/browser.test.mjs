// The web interface in a real headless Chromium: the page shows the library from the event
// stream, adds an album to the queue, and shows the paused state after Pause is pressed.
//
// Needs ORVANE_WEB_FIXTURE (the fixture server program) and ORVANE_SOURCE_DIR (the repository,
// whose assets/ the server serves). ORVANE_E2E_SCREENSHOTS names a folder for screenshots.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const fixture = process.env.ORVANE_WEB_FIXTURE;
const sourceDir = process.env.ORVANE_SOURCE_DIR;
const chromiumPath = process.env.ORVANE_CHROMIUM || "/usr/bin/chromium";
const screenshots = process.env.ORVANE_E2E_SCREENSHOTS;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitForServer(url, child, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (child.exitCode !== null) {
      throw new Error(`fixture server exited with ${child.exitCode}`);
    }
    try {
      const r = await fetch(url);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no server at ${url} after ${ms} ms`);
}

async function stateOf(page) {
  return page.evaluate(() => document.getElementById("state").dataset.state);
}

test("the page follows the server through the event stream", { timeout: 90_000 }, async (t) => {
  assert.ok(fixture && fs.existsSync(fixture), "ORVANE_WEB_FIXTURE must name the fixture program");
  assert.ok(sourceDir, "ORVANE_SOURCE_DIR must name the repository");

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const server = spawn(fixture, [`127.0.0.1:${port}`], {
    cwd: sourceDir,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let serverOut = "";
  let serverErr = "";
  server.stdout.on("data", (d) => (serverOut += d));
  server.stderr.on("data", (d) => (serverErr += d));
  t.after(() => server.kill("SIGKILL"));
  await waitForServer(`${base}/`, server, 15_000);

  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-chromium-"));
  let context = null;
  // The browser must be gone before its profile directory is removed, or it is still writing
  // there.
  t.after(async () => {
    if (context) await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  });
  const args = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args,
    viewport: { width: 1200, height: 800 },
    timeout: 30_000,
  });
  const page = context.pages()[0] || (await context.newPage());
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));

  // The root page fills its artist list from the stream's first event.
  await page.goto(`${base}/`);
  const artists = page.locator("#artists");
  await artists.getByText("Ada Lovelace").waitFor({ timeout: 5_000 });
  await artists.getByText("Zed & <Co>").waitFor({ timeout: 5_000 }); // escaped, shown as text
  await page.waitForFunction(() => document.getElementById("state").dataset.state === "playing",
    null, { timeout: 5_000 });
  assert.match(serverOut, /^`[^`]*Chrom[^`]*` connected$/m);

  // Artist view, then the album's add button.
  await artists.getByText("Ada Lovelace").click();
  const detail = page.locator("#detail");
  await detail.getByText("Analytical Engine Songs").waitFor({ timeout: 5_000 });
  await detail.locator("li", { hasText: "Analytical Engine Songs" })
    .getByRole("button", { name: "+ Queue" }).click();

  const queue = page.locator("#queue");
  await queue.getByText("Analytical Engine Songs").waitFor({ timeout: 5_000 });
  const current = queue.locator(".node.song.current");
  await current.waitFor({ timeout: 5_000 });
  assert.equal((await current.textContent()).includes("Bernoulli Numbers"), true);
  assert.equal(await queue.locator(".now-title").textContent(), "Bernoulli Numbers");
  assert.equal(await queue.locator(".next-title").textContent(), "The Loom");
  if (screenshots) {
    fs.mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: path.join(screenshots, "desktop.png"), fullPage: true });
  }

  // Pause: the page learns the new state from the stream, not from the POST's answer.
  assert.equal(await stateOf(page), "playing");
  const pressed = Date.now();
  await page.locator("#btn-pause").click();
  await page.waitForFunction(() => document.getElementById("state").dataset.state === "paused",
    null, { timeout: 1_000 });
  const took = Date.now() - pressed;
  assert.ok(took < 1_000, `paused state shown after ${took} ms`);
  assert.equal(await page.locator("#state").textContent(), "paused");

  if (screenshots) {
    await page.setViewportSize({ width: 390, height: 844 });
    await page.screenshot({ path: path.join(screenshots, "phone-library.png"), fullPage: true });
    await page.locator("#tab-queue").click();
    await page.screenshot({ path: path.join(screenshots, "phone-queue.png"), fullPage: true });
  }
  assert.deepEqual(pageErrors, []);
  assert.equal(serverErr.includes("ERR"), false, serverErr);
});
