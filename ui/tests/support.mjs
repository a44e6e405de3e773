// One page test host and one browser for the whole suite; each test opens its pages in a fresh
// browser context of its own.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { after } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
export const TOKEN_HEADER = 'X-Orvane-Page-Host-Token';
const STARTUP_MS = 15_000;

const repo = resolve(dirname(new URL(import.meta.url).pathname), '../..');
export const artifacts = process.env.ORVANE_ARTIFACT_DIR ?? join(repo, 'artifacts');

let session;

// Starts a page test host program and reads the JSON line it prints once it serves.
export async function startHost(executable, args = []) {
  // The host serves until its standard input closes, so it ends with this process whatever happens.
  const child = spawn(executable, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolveExit) => child.once('exit', (code, signal) => resolveExit(code ?? signal)));
  const firstLine = new Promise((resolveLine, rejectLine) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (line) => resolveLine(line));
    child.once('error', rejectLine);
    child.once('exit', (code) => rejectLine(new Error(`the page test host exited with ${code}`)));
    setTimeout(() => rejectLine(new Error('the page test host did not start in time')), STARTUP_MS).unref();
  });
  return { child, exited, ...JSON.parse(await firstLine) };
}

async function open() {
  const folder = mkdtempSync(join(tmpdir(), 'orvane-pages-'));
  const answersFile = join(folder, 'answers.json');
  writeFileSync(answersFile, '{}');
  const executable = process.env.ORVANE_PAGE_HOST ?? join(repo, 'build/default/testing/page-host/orvane-page-host');
  const host = await startHost(executable, ['--answers', answersFile]);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  mkdirSync(artifacts, { recursive: true });
  return { folder, answersFile, host, browser };
}

// The suite's host and browser, started on first use.
export function pageSession() {
  session ??= open();
  return session;
}

after(async () => {
  if (!session) return;
  const { folder, host, browser } = await session;
  await browser.close();
  host.child.stdin.end();
  const code = await host.exited;
  rmSync(folder, { recursive: true, force: true });
  // A sanitizer's finding in the host shows as its exit status.
  if (code !== 0) throw new Error(`the page test host exited with ${code}`);
});

async function control(path, init = {}) {
  const { host } = await pageSession();
  const response = await fetch(host.origin + path, {
    ...init,
    headers: { [TOKEN_HEADER]: host.token, 'Content-Type': 'application/json', ...init.headers },
  });
  if (!response.ok) throw new Error(`${path} answered ${response.status}`);
  return response.json();
}

// Browser pages by their context options; starting a page costs a renderer process, so a test
// gets a used one, navigated afresh.
const pages = new Map();

async function pageFor({ initScript, clock, ...options }) {
  const key = JSON.stringify([initScript?.toString(), clock, options]);
  if (!pages.has(key)) {
    pages.set(
      key,
      (async () => {
        const { browser, host } = await pageSession();
        const context = await browser.newContext({
          viewport: { width: 184, height: 44 },
          ...options,
          extraHTTPHeaders: { [TOKEN_HEADER]: host.token },
        });
        if (initScript) await context.addInitScript(initScript);
        if (clock !== undefined) await context.clock.setFixedTime(clock);
        return context.newPage();
      })(),
    );
  }
  return pages.get(key);
}

// Loads a page of the table, with the host's token on every request. `options` are those of a
// browser context (deviceScaleFactor, viewport, locale, timezoneId), plus `initScript`, run
// before the page's own, and `clock`, a time that Date keeps showing (timers still run).
// `close` leaves the page blank, so it stops calling commands and listening to events.
export async function openPage(path, options = {}) {
  const { host } = await pageSession();
  const page = await pageFor(options);
  const errors = [];
  const onError = (error) => errors.push(error);
  page.on('pageerror', onError);
  // Over the host's channel the bridge opens its event stream at load; once the host has
  // answered it, events sent to the window reach this page. A page given a fake message channel
  // opens none, and the waiter is left to lapse.
  const stream = page.waitForResponse((r) => new URL(r.url()).pathname === '/_host/events');
  stream.catch(() => {});
  const response = await page.goto(host.origin + path);
  if (await page.evaluate(() => !window.webkit?.messageHandlers?.orvane)) await stream;
  return {
    page,
    response,
    errors,
    close: async () => {
      page.off('pageerror', onError);
      await page.goto('about:blank');
    },
  };
}

// Sends an event to a window's page as the program would, once the page listens for events.
export async function emit(window, event, payload = null) {
  const { delivered } = await control('/_host/emit', {
    method: 'POST',
    body: JSON.stringify({ window, event, payload, waitMs: 5000 }),
  });
  if (delivered < 1) throw new Error(`no page of ${window} was listening for ${event}`);
}

// Replaces the scripted answers: { command: { ok: value } | { error: text } }.
export async function answer(answers) {
  const { answersFile } = await pageSession();
  writeFileSync(`${answersFile}.new`, JSON.stringify(answers));
  renameSync(`${answersFile}.new`, answersFile);
}

// The command calls the host has answered, oldest first.
export function calls() {
  return control('/_host/calls');
}

export async function hostOrigin() {
  return (await pageSession()).host.origin;
}
