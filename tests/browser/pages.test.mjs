// The program's pages in a real browser: the about page, the document
// index, a redirect, a credential challenge answered with credentials and
// the static icons (kept by the browser between views), the list rows'
// icons and anchors, and the overview revalidated by its tag, with Czech
// text decoded from code page 1250; a task made through the form in the
// change feed that the list page links.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { makeHome, removeHome, makeDocument, writeSettings, startPelmar, stopPelmar, launchBrowser, readLinkedFeed } from './harness.mjs';

let home, pelmar, browser;

before(async () => {
  home = makeHome();
  const docs = join(home, '.local/share/pelmar');
  makeDocument(join(docs, 'Team'), 'alice:tajne', 'bob:heslo');
  makeDocument(join(docs, 'Plan'));
  makeDocument(join(docs, 'Many'), '--tasks=120');
  writeSettings(home, `[Files]\nMRU=${join(docs, 'Plan')};${join(docs, 'Team')};${join(docs, 'Many')}\n`);
  pelmar = await startPelmar(home);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (pelmar) await stopPelmar(pelmar);
  removeHome(home);
});

test('the about page shows the about text with its Czech letters', async () => {
  const page = await browser.newPage();
  await page.goto(`${pelmar.baseUrl}/pelmar/about.htm`);
  const text = await page.innerText('body');
  assert.match(text, /Nápověda \\ O Aplikaci/);
  assert.match(text, /úkol/i);
  assert.match(text, /todo:/);
  await page.close();
});

test('the document index lists the recent documents with their icons', async () => {
  const page = await browser.newPage();
  const response = await page.goto(`${pelmar.baseUrl}/pelmar/`);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['pragma'], 'no-cache');
  const text = await page.innerText('body');
  assert.match(text, /Projekty/);
  assert.match(text, /Plan/);
  assert.match(text, /Team/);
  // Every icon on the page was loaded as a 16 x 16 picture.
  const icons = await page.$$eval('img', (imgs) => imgs.map((i) => [i.src, i.complete, i.naturalWidth, i.naturalHeight]));
  assert.ok(icons.length >= 2);
  for (const [src, complete, width, height] of icons) {
    assert.ok(complete && width === 16 && height === 16, `icon ${src} not shown`);
  }
  await page.close();
});

test('a document page shows its tasks; an unknown document redirects to the index', async () => {
  const page = await browser.newPage();
  await page.goto(`${pelmar.baseUrl}/pelmar/Plan/todo/`);
  assert.match(await page.innerText('body'), /Společný úkol týmu/);
  assert.match(await page.innerText('body'), /Úkoly/);
  const response = await page.goto(`${pelmar.baseUrl}/pelmar/Nowhere/todo/index.htm`);
  assert.equal(new URL(page.url()).pathname, '/pelmar/index.htm');
  assert.equal((await response.request().redirectedFrom().response()).status(), 302);
  await page.close();
});

test('the overview rows show their three icons and a task page leads back to its row', async () => {
  const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
  await page.goto(`${pelmar.baseUrl}/pelmar/Many/todo/index.htm`);
  // Each row: its task's number as its id, three 16 x 16 icons drawn from
  // the image of their class.
  const rows = await page.$$eval('tr[id]', (trs) => trs.map((tr) => {
    const icons = [...tr.querySelectorAll('a > i')].map((i) => {
      const box = i.getBoundingClientRect();
      return { cls: i.className, image: getComputedStyle(i).backgroundImage, width: box.width, height: box.height };
    });
    return { id: tr.id, link: tr.querySelector('a').getAttribute('href'), icons };
  }));
  assert.ok(rows.length > 60, `${rows.length} rows`);  // the open ones of the 120 tasks
  const images = new Set();
  for (const row of rows) {
    assert.equal(row.link, `${row.id}/index.htm`);
    assert.equal(row.icons.length, 3, `row ${row.id}`);
    for (const icon of row.icons) {
      assert.match(icon.cls, /^i-[a-z0-9-]+$/);
      const name = icon.cls.slice(2).replace(/-/g, '.');
      assert.ok(icon.image.endsWith(`/images/${name}.gif")`), `${icon.cls}: ${icon.image}`);
      assert.deepEqual([icon.width, icon.height], [16, 16]);
      images.add(icon.image.slice(5, -2));
    }
  }
  // The images behind the classes are there.
  for (const url of images) {
    const size = await page.evaluate(async (src) => {
      const image = new Image();
      image.src = src;
      await image.decode();
      return [image.naturalWidth, image.naturalHeight];
    }, url);
    assert.deepEqual(size, [16, 16], url);
  }
  // The task page's "Úkoly" link (index.htm#N) scrolls the overview to the
  // task's row.
  const task = rows[Math.floor(rows.length / 2)].id;
  await page.goto(`${pelmar.baseUrl}/pelmar/Many/todo/${task}/index.htm`);
  await Promise.all([page.waitForURL(/index\.htm#/), page.click(`a[href="../index.htm#${task}"]`)]);
  const top = await page.evaluate((id) => document.getElementById(id).getBoundingClientRect().top, task);
  assert.ok(top >= 0 && top < 50, `row ${task} at ${top}`);
  assert.ok(await page.evaluate(() => window.scrollY) > 0);
  await page.close();
});

test('a module clicked in the overview filters the list, and the filter line removes the filter', async () => {
  const page = await browser.newPage();
  await page.goto(`${pelmar.baseUrl}/pelmar/Many/todo/index.htm`);
  const moduleCells = () => page.$$eval('tr[id] td:nth-child(2)', (tds) => tds.map((td) => td.innerText));
  const all = await moduleCells();
  // A module no other module's name starts with (modules match as prefixes).
  const module = all.find((m) => /^modul[1-3]\d$/.test(m));
  assert.ok(module, all.join(' '));
  assert.ok(!(await page.innerText('body')).includes('Filtr:'));
  await Promise.all([page.waitForURL(/\?modul=/), page.click(`tr[id] td:nth-child(2) a:text-is("${module}")`)]);
  const shown = await moduleCells();
  assert.deepEqual(shown, all.filter((m) => m === module));
  assert.match(await page.innerText('body'), new RegExp(`Filtr: modul: ${module} \\(zrušit\\)`));
  await Promise.all([page.waitForURL((url) => !url.search), page.click('text=zrušit')]);
  assert.deepEqual(await moduleCells(), all);
  assert.ok(!(await page.innerText('body')).includes('Filtr:'));
  await page.close();
});

test('a document with a user list asks for credentials and accepts a listed user', async () => {
  const url = `${pelmar.baseUrl}/pelmar/Team/todo/index.htm`;
  // Without credentials the browser gets the challenge (the page itself
  // then shows the browser's own error, so the reply is looked at directly).
  const anonymous = await browser.newContext();
  const refused = await anonymous.request.get(url);
  assert.equal(refused.status(), 401);
  assert.match(refused.headers()["www-authenticate"], /^Basic realm="team", charset="UTF-8"$/i);
  const basic = (user, password) => ({ Authorization: 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64') });
  assert.equal((await anonymous.request.get(url, { headers: basic('alice', 'nope') })).status(), 401);
  assert.equal((await anonymous.request.get(url, { headers: basic('carol', 'tajne') })).status(), 401);
  await anonymous.close();

  const alice = await browser.newContext({ httpCredentials: { username: 'alice', password: 'tajne' } });
  const page = await alice.newPage();
  const response = await page.goto(url);
  assert.equal(response.status(), 200);
  const text = await page.innerText('body');
  assert.match(text, /\[\salice\s\]/);  // blanks of the user name box are &nbsp;
  assert.match(text, /Společný úkol týmu/);
  await alice.close();
});

test('the search box finds the task, marks the words and leads to the task', async () => {
  const page = await browser.newPage();
  await page.goto(`${pelmar.baseUrl}/pelmar/Plan/todo/`);
  // Typed with its letters: the form sends them in the page's code page.
  await page.fill('input[name=q]', 'společný TYMU');
  await Promise.all([page.waitForURL(/\/Plan\/todo\/hledat\.htm\?q=/), page.press('input[name=q]', 'Enter')]);
  const text = await page.innerText('body');
  assert.match(text, /Nalezeno: 1/);
  assert.equal(await page.inputValue('input[name=q]'), 'společný TYMU');
  assert.deepEqual(await page.$$eval('td[valign=top] b', (bs) => bs.map((b) => b.textContent)), ['Společný', 'týmu']);
  // Nothing found for another word, typed again into the box.
  await page.fill('input[name=q]', 'nikde');
  await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=Hledat]')]);
  assert.match(await page.innerText('body'), /Nic nenalezeno/);
  await page.goBack();
  await Promise.all([page.waitForNavigation(), page.click('a[href="1/index.htm"]')]);
  assert.equal(new URL(page.url()).pathname, '/pelmar/Plan/todo/1/index.htm');
  assert.match(await page.innerText('body'), /Společný úkol týmu/);
  await page.close();
});

test('static icons are served with their type', async () => {
  const page = await browser.newPage();
  const response = await page.goto(`${pelmar.baseUrl}/images/bug.gif`);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'image/gif');
  assert.equal(response.headers()['pragma'], undefined);
  const missing = await page.goto(`${pelmar.baseUrl}/images/none.gif`);
  assert.equal(missing.status(), 404);
  await page.close();
});

test('a second view of a page fetches no icon in full', async () => {
  // A context of its own: its cache starts empty.
  const context = await browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const fromCache = new Set();
  cdp.on('Network.requestServedFromCache', (e) => fromCache.add(e.requestId));
  let full = [];
  cdp.on('Network.responseReceived', (e) => {
    if (!/\/images\//.test(e.response.url) || e.response.fromDiskCache || fromCache.has(e.requestId)) return;
    if (e.response.status === 200) full.push(e.response.url);
  });
  const view = async () => {
    full = [];
    await page.goto(`${pelmar.baseUrl}/pelmar/`);
    await page.waitForLoadState('networkidle');
    return page.$$eval('img', (imgs) => imgs.every((i) => i.complete && i.naturalWidth === 16));
  };
  assert.ok(await view(), 'the icons of the first view are shown');
  assert.ok(full.length > 0, 'the first view fetched its icons');
  assert.ok(await view(), 'the icons of the second view are shown');
  assert.deepEqual(full, [], 'no icon fetched in full again');
  // Nor does a reload (the icons revalidated, 304, or taken from the cache).
  full = [];
  await page.reload();
  await page.waitForLoadState('networkidle');
  assert.deepEqual(full, []);
  await context.close();
});

test('a second view of the overview fetches no icon in full and revalidates the page', async () => {
  const url = `${pelmar.baseUrl}/pelmar/Plan/todo/index.htm`;
  const context = await browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  // What went over the network: the request's headers and the status the
  // server answered with (a revalidated reply is reported with the cached one).
  const sent = new Map(), answered = new Map(), fromCache = new Set();
  cdp.on('Network.requestWillBeSentExtraInfo', (e) => sent.set(e.requestId, e.headers));
  const answeredTag = new Map();
  cdp.on('Network.responseReceivedExtraInfo', (e) => {
    answered.set(e.requestId, e.statusCode);
    answeredTag.set(e.requestId, Object.entries(e.headers).find(([k]) => k.toLowerCase() === 'etag')?.[1]);
  });
  cdp.on('Network.requestServedFromCache', (e) => fromCache.add(e.requestId));
  let requests = [];
  cdp.on('Network.responseReceived', (e) => requests.push({ id: e.requestId, url: e.response.url, disk: e.response.fromDiskCache }));
  const view = async (go) => {
    requests = [];
    await go();
    await page.waitForLoadState('networkidle');
    assert.ok(await page.$$eval('img', (imgs) => imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth === 16)),
              'the icons are shown');
    assert.match(await page.innerText('body'), /Společný úkol týmu/);
    const full = (r) => !r.disk && !fromCache.has(r.id) && answered.get(r.id) === 200;
    return {
      icons: requests.filter((r) => /\/images\//.test(r.url)),
      fullIcons: requests.filter((r) => /\/images\//.test(r.url) && full(r)).map((r) => r.url),
      page: requests.find((r) => r.url === url),
    };
  };
  const first = await view(() => page.goto(url));
  assert.ok(first.fullIcons.length > 0, 'the first view fetched its icons');
  assert.equal(answered.get(first.page.id), 200);
  let etag = answeredTag.get(first.page.id);
  assert.match(etag, /^"[0-9a-f]{32}(-gz)?"$/);
  let revalidated = 0, conditional = 0;
  for (const [name, go] of [['second view', () => page.goto(url)], ['reload', () => page.reload()]]) {
    const again = await view(go);
    assert.deepEqual(again.fullIcons, [], `${name}: no icon fetched in full`);
    // The page: taken from the cache or asked for again; asked with its
    // tag, it is answered 304 unless it changed (its footer shows the
    // minute, which may turn between two views: then it comes with a new
    // tag, and the next view is revalidated).
    const headers = again.page && sent.get(again.page.id);
    const tag = headers && Object.entries(headers).find(([k]) => k.toLowerCase() === 'if-none-match');
    if (!tag) continue;
    ++conditional;
    assert.equal(tag[1], etag, name);
    if (answered.get(again.page.id) === 304) {
      ++revalidated;
    } else {
      assert.equal(answered.get(again.page.id), 200, name);
      assert.notEqual(answeredTag.get(again.page.id), etag, `${name}: the same page sent again`);
      etag = answeredTag.get(again.page.id);
    }
  }
  if (conditional === 2) assert.ok(revalidated > 0, 'the page was revalidated');
  await context.close();
});

test('a task made through the form is the first entry of the feed its list links', async () => {
  const page = await browser.newPage();
  await page.goto(`${pelmar.baseUrl}/pelmar/Plan/todo/`);
  await Promise.all([page.waitForLoadState('load'), page.click('a[href="0/task.htm"]')]);
  await page.fill('textarea[name=Note]', 'Přečíst změny ve čtečce <zpráv> & "kanálů"');
  // The task form's own button, not the search box's.
  await Promise.all([page.waitForNavigation(), page.click('form:not([action$="hledat.htm"]) input[type=submit]')]);
  await page.goto(`${pelmar.baseUrl}/pelmar/Plan/todo/resolved.htm`);
  const feed = await readLinkedFeed(page);
  assert.equal(feed.status, 200);
  assert.equal(feed.type, 'application/atom+xml; charset=utf-8');
  assert.equal(feed.error, '');
  assert.equal(feed.root, 'http://www.w3.org/2005/Atom feed');
  assert.match(feed.titles[0], /^Úkol \d+ vytvořen: Přečíst změny ve čtečce <zpráv> & "kanálů"$/);
  await page.close();
});
