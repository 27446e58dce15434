// Starts Debian's headless Chromium through playwright-core and opens the page
// from its file:// URL with the stand-in bridge injected. Used by the page
// tests; each test gets a context of its own, closed by the caller.
import { existsSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { installStandIn } from './stand_in_bridge.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const pagePath = process.env.ORVIK_PAGE || join(repoRoot, 'ui', 'index.html');
export const artifactDir = process.env.ORVIK_ARTIFACTS || join(repoRoot, 'test-artifacts', 'page');
const chromiumPath = process.env.ORVIK_CHROMIUM || '/usr/bin/chromium';

export async function startBrowser() {
  if (!existsSync(chromiumPath)) throw new Error(`no Chromium at ${chromiumPath} (Debian package chromium)`);
  // playwright-core gives every launch a fresh, temporary --user-data-dir of
  // its own (it refuses one passed in args) and removes it on close.
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

// Opens the page. options: shape (bridge shape present from the start, or
// null for none), viewport, autoAnswer, fireEarly (see stand_in_bridge.mjs),
// heldClock (the page's timers and clocks stand still until the test moves
// them with page.clock.runFor), clipboard (the page may read and write the
// clipboard, so that a test can paste with ctrl+v).
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1000, height: 700 },
  });
  if (options.clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  if (options.heldClock) {
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(0);
  }
  await context.addInitScript(installStandIn, {
    shape: options.shape === undefined ? 'core' : options.shape,
    autoAnswer: options.autoAnswer || {},
    fireEarly: options.fireEarly || null,
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(pathToFileURL(pagePath).href);
  return { page, context, errors };
}

// The set-up registers three handlers; waits until they are there.
export async function waitForSetUp(page) {
  await page.waitForFunction(() => window.__stand.listens().length === 3, null, { timeout: 5000 });
}

// Waits until the page has looked for the bridge at least n times.
export async function waitForLookups(page, n) {
  await page.waitForFunction((k) => window.__stand.lookups().length >= k, n, { timeout: 5000 });
}

export const calls = (page, cmd) => page.evaluate((c) => window.__stand.calls(c), cmd);
export const fire = (page, name, payload) =>
  page.evaluate(([n, p]) => window.__stand.fire(n, p), [name, payload]);
// Fires one event per payload, in order, in a single round trip.
export const fireEach = (page, name, payloads) =>
  page.evaluate(([n, ps]) => { for (const p of ps) window.__stand.fire(n, p); }, [name, payloads]);
export const settle = (page, cmd, index, how, value) =>
  page.evaluate(([c, i, h, v]) => window.__stand.settle(c, i, h, v), [cmd, index, how, value]);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until cmd has been called at least n times.
export async function waitForCalls(page, cmd, n) {
  await page.waitForFunction(([c, k]) => window.__stand.calls(c).length >= k, [cmd, n], { timeout: 5000 });
  return calls(page, cmd);
}

// What a test needs to know about one element: shown or not, its text as
// rendered (innerText keeps line breaks) and as stored.
export function boxState(page, id) {
  return page.evaluate((i) => {
    const el = document.getElementById(i);
    return {
      display: getComputedStyle(el).display,
      innerText: el.innerText,
      textContent: el.textContent,
      elementChildren: Array.from(el.children).map((c) => c.tagName),
    };
  }, id);
}
