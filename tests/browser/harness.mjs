// Starts the program on a port the system chooses, in a private home
// folder, and a headless Chromium to look at its pages.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const pelmarBinary = process.env.PELMAR;
export const testdocBinary = process.env.PELMAR_TESTDOC;

export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'pelmar-browser-'));
  for (const dir of ['.config/pelmar', '.local/share/pelmar']) mkdirSync(join(home, dir), { recursive: true });
  return home;
}

export function removeHome(home) {
  rmSync(home, { recursive: true, force: true });
}

// A document made by the test tool; users as "name:password".
export function makeDocument(path, ...users) {
  execFileSync(testdocBinary, [path, ...users]);
}

// The settings file of the program in `home`, in code page 1250 (only
// ASCII is written here).
export function writeSettings(home, text) {
  writeFileSync(join(home, '.config/pelmar/pelmar.ini'), text.replace(/\n/g, '\r\n'), 'latin1');
}

// Starts a program that prints its address as "<name>: http://...";
// resolves with { process, baseUrl, output } once it serves.
export function startProgram(name, binary, args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env });
    let output = '';
    const timer = setTimeout(() => reject(new Error(`${name} did not start: ` + output)), 90000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = output.match(new RegExp(`${name}: (http:\\/\\/127\\.0\\.0\\.1:\\d+)\\/`));
      if (match) {
        clearTimeout(timer);
        resolve({ process: child, baseUrl: match[1], output: () => output });
      }
    });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`${name} exited (${code}): ${output}`)); });
  });
}

// Starts the program; resolves with { process, baseUrl } once it serves.
export function startPelmar(home, args = []) {
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
                XDG_DATA_HOME: join(home, '.local/share'), ASAN_OPTIONS: 'detect_leaks=0' };
  return startProgram('Pelmar', pelmarBinary, ['--serve', '--port', '0', ...args], env);
}

// Stops the program the way a user's session ends (SIGTERM) and waits.
export function stopPelmar(running) {
  return new Promise((resolve) => {
    running.process.removeAllListeners('exit');
    running.process.on('exit', (code, signal) => resolve({ code, signal }));
    running.process.kill('SIGTERM');
  });
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// The feed the list page links in its head, fetched and parsed in the page:
// its entries' titles, newest first, and the reply's type.
export async function readLinkedFeed(page) {
  return page.evaluate(async () => {
    const link = document.querySelector('head link[rel="alternate"][type="application/atom+xml"]');
    if (!link) return { error: 'no feed link in the head' };
    const reply = await fetch(link.href);
    const xml = new DOMParser().parseFromString(await reply.text(), 'application/xml');
    const atom = 'http://www.w3.org/2005/Atom';
    return {
      status: reply.status,
      type: reply.headers.get('content-type'),
      error: xml.querySelector('parsererror')?.textContent ?? '',
      root: `${xml.documentElement.namespaceURI} ${xml.documentElement.localName}`,
      titles: [...xml.getElementsByTagNameNS(atom, 'entry')].map((e) => e.getElementsByTagNameNS(atom, 'title')[0]?.textContent),
    };
  });
}
