// How long headless Chromium takes to show the overview of a 10,000-task
// document (window 1200x800: load, then a screenshot, which waits for the
// paint), from Pelmar (a ".pelmar" file) and from Vostrel (the same file
// imported as a group, authenticated), each beside the about page of the
// same program, best of N runs. Every run starts a new browser, as a user
// opening the page does; two times are shown:
//   with start  - from the browser's launch to the screenshot (what
//                 `chromium --headless --screenshot` measures); the goal is
//                 at most 2x the about page's
//   page        - from the navigation to the screenshot, the browser
//                 already running
//   command     - `chromium --headless --screenshot` as a whole, the
//                 credentials in the URL
// about:blank is measured the same way: the browser's own start.
// The screenshots are saved into OUT_DIR: the top of each page, the
// overview scrolled to the end and to the anchor of one task. With
// --compare OLD_DIR they are compared pixel by pixel with those of an
// earlier run (a diff-*.png beside each that differs); the footer names
// the file and the time, so it differs between any two runs.
//   node paint.mjs OUT_DIR [--runs N] [--compare OLD_DIR]
//   node paint.mjs --compare-only OLD_DIR NEW_DIR
// PELMAR, PELMAR_TESTDOC and VOSTREL name the programs (bench/browser/paint.sh
// builds them and sets these).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { launchBrowser, makeHome, makeDocument, removeHome, writeSettings, startPelmar,
         stopPelmar } from '../../tests/browser/harness.mjs';
import { makeVostrelHome, removeVostrelHome, vostrelAdmin, startVostrel } from '../../tests/browser/vostrel_harness.mjs';
import { readPng, writePng, comparePngs } from './png.mjs';

const viewport = { width: 1200, height: 800 };
const user = 'bench', password = 'bench-heslo';
const anchorTask = 5000;

function parseArguments(args) {
  const options = { runs: 3, compare: null, out: null };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--runs') options.runs = Number(args[++i]);
    else if (args[i] === '--compare') options.compare = args[++i];
    else if (!options.out) options.out = args[i];
    else throw new Error(`unexpected argument ${args[i]}`);
  }
  if (!options.out) throw new Error('usage: paint.mjs OUT_DIR [--runs N] [--compare OLD_DIR]');
  if (!(options.runs >= 1)) throw new Error('--runs takes a number of at least 1');
  return options;
}

// One run: a new browser, the page loaded and its screenshot taken; with
// `extra`, the overview's further screenshots (not timed).
async function paintOnce(url, credentials, shot, extra) {
  const launched = performance.now();
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ viewport, httpCredentials: credentials });
    const page = await context.newPage();
    const navigated = performance.now();
    const reply = await page.goto(url, { waitUntil: 'load', timeout: 300000 });
    if (reply && reply.status() !== 200) throw new Error(`${url}: ${reply.status()}`);
    await page.screenshot({ path: shot });
    const painted = performance.now();
    if (extra) {
      await page.evaluate((task) => { location.hash = String(task); }, anchorTask);
      await page.screenshot({ path: extra.anchor });
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.screenshot({ path: extra.end });
    }
    return { withStart: painted - launched, page: painted - navigated };
  } finally {
    await browser.close();
  }
}

// One run of the browser's command line in a new profile: the time until
// it has written its screenshot and ended.
function commandOnce(url, credentials) {
  const profile = mkdtempSync(join(tmpdir(), 'paint-profile-'));
  try {
    const address = credentials ? url.replace('://', `://${encodeURIComponent(credentials.username)}:` +
                                                     `${encodeURIComponent(credentials.password)}@`) : url;
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                  `--window-size=${viewport.width},${viewport.height}`, `--screenshot=${join(profile, 'shot.png')}`,
                  address];
    if (process.getuid?.() === 0) args.unshift('--no-sandbox');
    const started = performance.now();
    const run = spawnSync(process.env.CHROMIUM || '/usr/bin/chromium', args, { encoding: 'utf8', timeout: 300000 });
    const ended = performance.now();
    if (run.status !== 0 || !existsSync(join(profile, 'shot.png')))
      throw new Error(`chromium --screenshot ${url} failed: ${run.stderr}`);
    return ended - started;
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

async function best(name, url, credentials, out, runs, extra = false) {
  let result = { withStart: Infinity, page: Infinity, command: Infinity };
  for (let i = 0; i < runs; i++) {
    const last = i === runs - 1;
    const times = await paintOnce(url, credentials, join(out, `${name}.png`),
                                  last && extra ? { anchor: join(out, `${name}-${anchorTask}.png`),
                                                    end: join(out, `${name}-end.png`) } : null);
    result = { withStart: Math.min(result.withStart, times.withStart), page: Math.min(result.page, times.page),
               command: Math.min(result.command, commandOnce(url, credentials)) };
  }
  return result;
}

const seconds = (ms) => (ms / 1000).toFixed(2).padStart(6) + ' s';

function report(program, overview, about) {
  const row = (what, key) => {
    const ratio = overview[key] / about[key];
    return `${program.padEnd(8)} ${what.padEnd(11)} overview ${seconds(overview[key])}, about ${seconds(about[key])}: ` +
           `${ratio.toFixed(2)}x` + (key === 'page' ? '' : ` (goal: at most 2x, ${ratio <= 2 ? 'met' : 'NOT met'})`);
  };
  console.log([row('with start', 'withStart'), row('command', 'command'), row('page', 'page')].join('\n'));
}

// The overview of the document "Bench" and the about page of a running
// program; `credentials` for a server that asks for them.
async function measureProgram(name, baseUrl, credentials, out, runs) {
  const base = `${baseUrl}/pelmar`, overviewUrl = `${base}/Bench/todo/index.htm`;
  const headers = credentials ? {
    Authorization: 'Basic ' + Buffer.from(`${credentials.username}:${credentials.password}`).toString('base64') } : {};
  const opened = await fetch(overviewUrl, { headers });  // the first request opens the document
  if (opened.status !== 200) throw new Error(`${overviewUrl}: ${opened.status}`);
  await opened.arrayBuffer();
  const overview = await best(`${name}-overview`, overviewUrl, credentials, out, runs, true);
  const about = await best(`${name}-about`, `${base}/about.htm`, credentials, out, runs);
  report(name, overview, about);
}

async function measure(out, runs) {
  mkdirSync(out, { recursive: true });
  const blank = await best('blank', 'about:blank', undefined, out, runs);
  console.log(`browser  about:blank ${seconds(blank.withStart)} with start, ${seconds(blank.command)} command` +
              ` (the browser's own start)`);

  const home = makeHome();
  let pelmar;
  try {
    const file = join(home, '.local/share/pelmar/Bench');
    makeDocument(file, '--tasks=10000');
    writeSettings(home, `[Files]\nMRU=${file}\n`);
    pelmar = await startPelmar(home);
    await measureProgram('pelmar', pelmar.baseUrl, undefined, out, runs);
  } finally {
    if (pelmar) await stopPelmar(pelmar);
    removeHome(home);
  }

  const vostrelHome = makeVostrelHome();
  let vostrel;
  try {
    const file = join(vostrelHome.dir, 'Bench');
    makeDocument(file, '--tasks=10000', `${user}:${password}`);
    vostrelAdmin(vostrelHome, ['user', 'add', user], `${password}\n`);
    vostrelAdmin(vostrelHome, ['group', 'import', 'Bench', `${file}.pelmar`]);
    vostrel = await startVostrel(vostrelHome);
    await measureProgram('vostrel', vostrel.baseUrl, { username: user, password, send: 'always' }, out, runs);
  } finally {
    if (vostrel) await stopPelmar(vostrel);
    removeVostrelHome(vostrelHome);
  }
}

// Compares the screenshots of two folders by name; true when all match.
function compareFolders(before, after) {
  let same = true;
  for (const name of readdirSync(after).filter((n) => n.endsWith('.png') && !n.startsWith('diff-')).sort()) {
    const old = join(before, name);
    if (!existsSync(old)) {
      console.log(`${name}: not in ${before}`);
      continue;
    }
    const result = comparePngs(readPng(old), readPng(join(after, name)));
    if (!result.sameSize) {
      console.log(`${name}: the sizes differ`);
      same = false;
    } else if (result.differing === 0) {
      console.log(`${name}: the same`);
    } else {
      const { left, top, right, bottom } = result.box;
      const diff = join(after, `diff-${name}`);
      writePng(diff, result.diff);
      console.log(`${name}: ${result.differing} pixels differ, within x ${left}-${right}, y ${top}-${bottom} (${diff})`);
      same = false;
    }
  }
  return same;
}

const args = process.argv.slice(2);
if (args[0] === '--compare-only') {
  if (args.length !== 3) throw new Error('usage: paint.mjs --compare-only OLD_DIR NEW_DIR');
  process.exitCode = compareFolders(resolve(args[1]), resolve(args[2])) ? 0 : 1;
} else {
  const options = parseArguments(args);
  await measure(resolve(options.out), options.runs);
  if (options.compare && !compareFolders(resolve(options.compare), resolve(options.out))) process.exitCode = 1;
}
