// The whole life of tasks through the real forms in a real browser: create
// a bug and a question, edit, add and change notes, resolve, close, reopen
// and delete; then stop the program, start it again and find everything as
// it was left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { makeHome, removeHome, makeDocument, writeSettings, startPelmar, stopPelmar, launchBrowser } from './harness.mjs';

let home, pelmar, browser, page, base;

before(async () => {
  home = makeHome();
  const doc = join(home, '.local/share/pelmar', 'Flow');
  makeDocument(doc);  // task 1
  writeSettings(home, `[Files]\nMRU=${doc}\n`);
  pelmar = await startPelmar(home);
  base = `${pelmar.baseUrl}/pelmar/Flow/todo`;
  browser = await launchBrowser();
  page = await browser.newPage();
});

after(async () => {
  await browser?.close();
  if (pelmar) await stopPelmar(pelmar);
  removeHome(home);
});

const body = () => page.innerText('body');

// Follows a link of the page and submits the form it leads to.
async function submitForm(linkHref, fill = async () => {}) {
  await Promise.all([page.waitForLoadState('load'), page.click(`a[href="${linkHref}"]`)]);
  await fill();
  await Promise.all([page.waitForNavigation(), page.click('form:not([action$="hledat.htm"]) input[type=submit]')]);
}

test('a new bug and a new question are created through their forms', async () => {
  await page.goto(`${base}/`);
  await submitForm('0/bug.htm', async () => {
    await page.fill('input[name=Module]', 'jádro');
    await page.fill('textarea[name=Note]', 'Pád při uložení úkolníku – řešit přednostně');
    await page.selectOption('select[name=Priority]', { label: 'musí se vyřešit !!' });
  });
  await page.goto(`${base}/`);
  await submitForm('0/question.htm', async () => {
    await page.fill('input[name=Module]', 'dotazy');
    await page.fill('textarea[name=Note]', 'Kdo spravuje server?');
  });
  await page.goto(`${base}/`);
  const text = await body();
  assert.match(text, /Pád při uložení úkolníku – řešit přednostně/);
  assert.match(text, /Kdo spravuje server\?/);
  assert.match(text, /jádro/);
});

test('the bug is edited, gets a note, and its last note is changed', async () => {
  await page.goto(`${base}/2/`);
  assert.match(await body(), /Pád při uložení/);
  await submitForm('edit.htm', async () => {
    await page.fill('input[name=Module]', 'úložiště');
    await page.fill('textarea[name="Notes.New"]', 'Stává se jen na síťovém disku.');
  });
  await page.goto(`${base}/2/`);
  let text = await body();
  assert.match(text, /úložiště/);
  assert.match(text, /Stává se jen na síťovém disku\./);

  await submitForm('edit.htm', async () => {
    await page.fill('textarea[name="Notes.Last"]', 'Stává se i na místním disku.');
  });
  await page.goto(`${base}/2/`);
  text = await body();
  assert.match(text, /Stává se i na místním disku\./);
  assert.doesNotMatch(text, /síťovém/);
});

test('the bug is resolved, closed and reopened; the question is deleted', async () => {
  await page.goto(`${base}/2/`);
  await submitForm('resolve.htm');
  await page.goto(`${base}/resolved.htm`);
  assert.match(await body(), /Pád při uložení/);

  await page.goto(`${base}/2/`);
  await submitForm('close.htm');
  await page.goto(`${base}/history.htm`);
  assert.match(await body(), /Pád při uložení/);
  await page.goto(`${base}/resolved.htm`);
  assert.doesNotMatch(await body(), /Pád při uložení/);

  await page.goto(`${base}/2/`);
  await submitForm('reopen.htm');
  await page.goto(`${base}/`);
  assert.match(await body(), /Pád při uložení/);
  await page.goto(`${base}/history.htm`);
  assert.doesNotMatch(await body(), /Pád při uložení/);

  await page.goto(`${base}/3/`);
  await submitForm('delete.htm');
  await page.goto(`${base}/`);
  assert.doesNotMatch(await body(), /Kdo spravuje server/);
});

test('after a restart the document is as it was left', async () => {
  const stopped = await stopPelmar(pelmar);
  assert.equal(stopped.code, 0, 'a clean stop on SIGTERM');
  pelmar = await startPelmar(home);
  base = `${pelmar.baseUrl}/pelmar/Flow/todo`;
  await page.goto(`${base}/`);
  const text = await body();
  assert.match(text, /úložiště/);
  assert.match(text, /Pád při uložení úkolníku/);
  assert.doesNotMatch(text, /Kdo spravuje server/);
  await page.goto(`${base}/2/`);
  assert.match(await body(), /Stává se i na místním disku\./);
  const missing = await page.goto(`${base}/3/`);
  assert.equal(missing.status(), 200);  // a task number without task: the empty page
  assert.doesNotMatch(await body(), /Kdo spravuje/);
});
