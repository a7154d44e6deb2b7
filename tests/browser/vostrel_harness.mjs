// The Vostrel program for the page tests: a private home with its settings
// file and embedded database, the command-line administration, and the
// headless server on a port the system chooses.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram } from './harness.mjs';

export const vostrelBinary = process.env.VOSTREL;

const leakSuppressions = new URL('../server_program/lsan.supp', import.meta.url).pathname;

export function makeVostrelHome() {
  const dir = mkdtempSync(join(tmpdir(), 'vostrel-browser-'));
  const settings = join(dir, 'vostrel.ini');
  writeFileSync(settings, `[Options]\r\nDBName=${join(dir, 'todo.fdb')}\r\n`, 'latin1');
  const home = { dir, settings };
  vostrelAdmin(home, ['db', 'create']);
  return home;
}

export function removeVostrelHome(home) {
  rmSync(home.dir, { recursive: true, force: true });
}

function environment(home) {
  return { ...process.env, HOME: home.dir, XDG_CONFIG_HOME: join(home.dir, 'config'),
           XDG_DATA_HOME: join(home.dir, 'share'), XDG_CACHE_HOME: join(home.dir, 'cache'),
           DISPLAY: '', WAYLAND_DISPLAY: '',
           LSAN_OPTIONS: `suppressions=${leakSuppressions}:print_suppressions=0` };
}

// One administration command ("user", "add", "jana"); `input` is its
// standard input (the password). Throws when the command fails.
export function vostrelAdmin(home, args, input = '') {
  return execFileSync(vostrelBinary, ['--settings', home.settings, ...args],
                      { env: environment(home), input, encoding: 'utf8' });
}

// Starts `vostrel --serve`; resolves with { process, baseUrl, output }.
export function startVostrel(home) {
  return startProgram('Vostrel', vostrelBinary, ['--settings', home.settings, '--serve', '--port', '0'],
                      environment(home));
}
