// The logon front end in a real browser: Playwright drives the system's Chromium, headless, to
// the entry page that lighttpd serves, fills in the form and submits it. A screenshot of each
// page it reaches is kept in WEBLOGON_SCREENSHOTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { runFolder } from './support.mjs';

const run = runFolder();
const user = run.env.DEMO_USER;
const password = run.env.DEMO_PASSWORD;
const screenshots = process.env.WEBLOGON_SCREENSHOTS;
const nodeDir = process.env.WEBLOGON_NODE_DIR;
const chromiumPath = process.env.WEBLOGON_CHROMIUM || '/usr/bin/chromium';
if (!screenshots || !nodeDir) {
  throw new Error('WEBLOGON_SCREENSHOTS and WEBLOGON_NODE_DIR are not set: run through ctest');
}
const { chromium } = createRequire(path.join(nodeDir, 'package.json'))('playwright-core');

// Chromium must not reach out to anything but the test's own server.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

let context;
let profile;

before(async () => {
  fs.mkdirSync(screenshots, { recursive: true });
  profile = fs.mkdtempSync(path.join(run.dir, 'chromium-profile-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 800, height: 600 },
    timeout: 60000,
  });
  context.setDefaultTimeout(20000);
});

after(async () => {
  await context?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// Opens a new page that records every dialog (alert, confirm, prompt) it would show.
async function newPage() {
  const page = await context.newPage();
  page.dialogs = [];
  page.on('dialog', async (dialog) => {
    page.dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  return page;
}

// Fills in the entry page's form and submits it, waiting for the program's answer.
async function logOn(page, fields) {
  await page.goto(run.url);
  assert.equal(await page.title(), 'Logon');
  for (const [name, value] of Object.entries(fields)) {
    await page.fill(`input[name="${name}"]`, value);
  }
  const [response] = await Promise.all([
    page.waitForNavigation(),
    page.click('input[type="submit"]'),
  ]);
  assert.equal(response.status(), 200);
  assert.equal(new URL(page.url()).pathname, '/cgi-bin/weblogon');
}

async function shoot(page, name) {
  await page.screenshot({ path: path.join(screenshots, `${name}.png`), fullPage: true });
}

describe('in Chromium', () => {
  test('the right password opens the session page with the status file', async () => {
    const page = await newPage();
    await logOn(page, { CICSUSER: user, CICSPW: password });
    assert.equal(await page.title(), 'Logged on');
    assert.equal(await page.textContent('strong'), user);
    const statusFile = await page.textContent('#statusfile');
    assert.ok(fs.realpathSync(statusFile).startsWith(fs.realpathSync(path.join(run.dir, 'status'))));
    await shoot(page, 'accepted');
    await page.close();
  });

  test('a wrong password shows the logon form again with the message', async () => {
    const page = await newPage();
    await logOn(page, { CICSUSER: user, CICSPW: 'WRONG' });
    assert.equal(await page.title(), 'Logon');
    assert.equal(await page.textContent('.error'), 'Invalid Userid or Password');
    assert.equal(await page.inputValue('input[name="CICSUSER"]'), user);
    assert.equal(await page.inputValue('input[name="CICSPW"]'), '');
    await shoot(page, 'refused');

    // The form it shows works too: the right password now goes through.
    await page.fill('input[name="CICSPW"]', password);
    await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
    assert.equal(await page.title(), 'Logged on');
    await page.close();
  });

  test('markup in the user ID is shown as text and runs nothing', async () => {
    const attacks = [
      '<script>alert(1)</script>',
      '"><img src=x onerror=alert(2)>',
      "'><svg onload=alert(3)>",
    ];
    const page = await newPage();
    // Typed into the form (whose length limit an attacker would drop) and sent as a link.
    await page.goto(run.url);
    await page.$eval('input[name="CICSUSER"]', (input) => input.removeAttribute('maxlength'));
    await page.fill('input[name="CICSUSER"]', attacks[0]);
    await page.fill('input[name="CICSPW"]', password);
    await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
    assert.equal(await page.inputValue('input[name="CICSUSER"]'), attacks[0]);
    await shoot(page, 'markup');

    for (const attack of attacks) {
      const query = new URLSearchParams({ CICSUSER: attack, CICSPW: 'x' });
      await page.goto(`${run.url}cgi-bin/weblogon?${query}`);
      assert.equal(await page.inputValue('input[name="CICSUSER"]'), attack);
      assert.equal(await page.locator('script, img, svg').count(), 0);
    }
    // Give any injected handler a moment it would need to fire before counting dialogs.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.deepEqual(page.dialogs, []);
    await page.close();
  });
});
