// The team server in a real browser: the credential challenge, a task
// created in a group through the forms, assigned to another user and
// given a note, the pending page of all groups, a task of another group
// first in the feed of all groups that the index links, and a user
// disabled from the command line refused at the next request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, readLinkedFeed, stopPelmar as stopProgram } from './harness.mjs';
import { makeVostrelHome, removeVostrelHome, vostrelAdmin, startVostrel } from './vostrel_harness.mjs';

let home, vostrel, browser, jana, base;

before(async () => {
  home = makeVostrelHome();
  vostrelAdmin(home, ['user', 'add', 'jana'], 'Janino heslo\n');
  vostrelAdmin(home, ['user', 'add', 'petr'], 'Petrovo heslo\n');
  vostrelAdmin(home, ['group', 'add', 'Web']);
  vostrelAdmin(home, ['group', 'add', 'Klient']);
  vostrel = await startVostrel(home);
  base = `${vostrel.baseUrl}/pelmar`;
  browser = await launchBrowser();
  jana = await browser.newContext({ httpCredentials: { username: 'jana', password: 'Janino heslo' } });
});

after(async () => {
  await browser?.close();
  if (vostrel) {
    const stopped = await stopProgram(vostrel);
    assert.equal(stopped.code, 0, 'a clean stop on SIGTERM');
  }
  if (home) removeVostrelHome(home);
});

const basic = (user, password) => ({ Authorization: 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64') });

test('a request without credentials gets the challenge', async () => {
  for (const path of ['/index.htm', '/Web/todo/', '/pending.htm']) {
    const reply = await fetch(base + path);
    assert.equal(reply.status, 401, path);
    assert.match(reply.headers.get('www-authenticate') ?? '', /^Basic realm=/, path);
  }
});

test('a wrong password and an unknown user get the same answer', async () => {
  const wrong = await fetch(`${base}/index.htm`, { headers: basic('jana', 'nope') });
  const unknown = await fetch(`${base}/index.htm`, { headers: basic('nikdo', 'nope') });
  assert.equal(wrong.status, 401);
  assert.equal(unknown.status, 401);
  assert.equal(await wrong.text(), await unknown.text());
  assert.equal(wrong.headers.get('www-authenticate'), unknown.headers.get('www-authenticate'));
});

test('the user logs in and sees the groups', async () => {
  const page = await jana.newPage();
  const reply = await page.goto(`${base}/index.htm`);
  assert.equal(reply.status(), 200);
  const text = await page.innerText('body');
  assert.match(text, /Web/);
  assert.match(text, /Klient/);
  await page.close();
});

// Follows a link of the page and submits the form it leads to.
async function submitForm(page, linkHref, fill = async () => {}) {
  await Promise.all([page.waitForLoadState('load'), page.click(`a[href="${linkHref}"]`)]);
  await fill();
  await Promise.all([page.waitForNavigation(), page.click('form:not([action$="hledat.htm"]) input[type=submit]')]);
}

test('a task is created, assigned to another user and given a note', async () => {
  const page = await jana.newPage();
  await page.goto(`${base}/Web/todo/`);
  await submitForm(page, '0/bug.htm', async () => {
    await page.fill('input[name=Module]', 'přihlášení');
    await page.fill('textarea[name=Note]', 'Heslo s háčky nejde uložit');
  });
  // A new task has no solver yet: it is assigned in the edit form.
  await page.goto(`${base}/Web/todo/1/`);
  await submitForm(page, 'edit.htm', async () => {
    await page.selectOption('select[name=SolverID]', { label: 'petr' });
    await page.fill('textarea[name="Notes.New"]', 'Petře, podívej se na to zítra.');
  });
  await page.goto(`${base}/Web/todo/1/`);
  const text = await page.innerText('body');
  assert.match(text, /Heslo s háčky nejde uložit/);
  assert.match(text, /Petře, podívej se na to zítra\./);
  assert.match(text, /petr/);
  await page.close();
});

// The pending page's row of the task: group/number, solver, text.
const pendingRow = /Web\/1\tpetr\t/;

// The pending page reads the task texts through a query over two tables:
// their letters must come through as they were written.
test('the pending page shows the task text in its own letters', async () => {
  const page = await jana.newPage();
  await page.goto(`${base}/pending.htm`);
  assert.match(await page.innerText('body'), /Heslo s háčky nejde uložit/);
  await page.close();
});

test('the assigned task shows on the pending page, and resolving it takes it off', async () => {
  const page = await jana.newPage();
  await page.goto(`${base}/pending.htm`);
  let text = await page.innerText('body');
  assert.match(text, pendingRow);
  assert.match(text, /Heslo s h/);

  await page.goto(`${base}/Web/todo/1/`);
  await submitForm(page, 'resolve.htm');
  await page.goto(`${base}/pending.htm`);
  text = await page.innerText('body');
  assert.doesNotMatch(text, pendingRow);
  assert.doesNotMatch(text, /Heslo s h/);
  await page.goto(`${base}/Web/todo/resolved.htm`);
  assert.match(await page.innerText('body'), /Heslo s háčky nejde uložit/);
  await page.close();
});

test('the search box of the index finds the task in its group and leads to it', async () => {
  const page = await jana.newPage();
  await page.goto(`${base}/index.htm`);
  await page.fill('input[name=q]', 'háčky');
  await Promise.all([page.waitForURL(/\/pelmar\/hledat\.htm\?q=/), page.press('input[name=q]', 'Enter')]);
  const text = await page.innerText('body');
  assert.match(text, /Nalezeno: 1/);
  assert.match(text, /Web\/1/);
  assert.deepEqual(await page.$$eval('td[valign=top] b', (bs) => bs.map((b) => b.textContent)), ['háčky']);
  // The group's own results page finds it too; another group's does not.
  await page.goto(`${base}/Klient/todo/hledat.htm?q=h%C3%A1%C4%8Dky`);
  assert.match(await page.innerText('body'), /Nic nenalezeno/);
  await page.goto(`${base}/hledat.htm?q=h%C3%A1%C4%8Dky`);
  await Promise.all([page.waitForNavigation(), page.click('a[href="Web/todo/1/index.htm"]')]);
  assert.equal(new URL(page.url()).pathname, '/pelmar/Web/todo/1/index.htm');
  assert.match(await page.innerText('body'), /Heslo s háčky nejde uložit/);
  // "#1" in one group only (before the feed's test makes a task in the
  // other): straight to the task.
  await page.goto(`${base}/hledat.htm?q=%231`);
  assert.equal(new URL(page.url()).pathname, '/pelmar/Web/todo/1/index.htm');
  await page.close();
});

test('a task made in a group is the first entry of the feed of all groups the index links', async () => {
  const page = await jana.newPage();
  await page.goto(`${base}/Klient/todo/`);
  await submitForm(page, '0/feature.htm', async () => {
    await page.fill('textarea[name=Note]', 'Odběr změn ve čtečce <zpráv>');
  });
  await page.goto(`${base}/index.htm`);
  const feed = await readLinkedFeed(page);
  assert.equal(feed.status, 200);
  assert.equal(feed.type, 'application/atom+xml; charset=utf-8');
  assert.equal(feed.error, '');
  assert.equal(feed.root, 'http://www.w3.org/2005/Atom feed');
  assert.equal(feed.titles[0], 'Úkol 1 vytvořen: Odběr změn ve čtečce <zpráv>');
  assert.ok(feed.titles.some((t) => /Heslo s háčky/.test(t)), 'the other group\'s events too');
  assert.equal((await fetch(`${base}/zmeny.atom`)).status, 401, 'no feed without credentials');
  await page.close();
});

test('a user disabled from the command line is refused at the next request', async () => {
  const page = await jana.newPage();
  assert.equal((await page.goto(`${base}/Web/todo/`)).status(), 200);
  vostrelAdmin(home, ['user', 'disable', 'jana']);
  assert.equal((await page.goto(`${base}/Web/todo/`)).status(), 401);
  const petr = await fetch(`${base}/Web/todo/`, { headers: basic('petr', 'Petrovo heslo') });
  assert.equal(petr.status, 200, 'the other user still gets in');
  vostrelAdmin(home, ['user', 'enable', 'jana']);
  assert.equal((await page.goto(`${base}/Web/todo/`)).status(), 200);
  await page.close();
});
