// The logon front end in a real browser: Playwright drives the system's Chromium, headless, to
// the entry page that lighttpd serves, fills in the form and submits it. A screenshot of each
// page it reaches is kept in WEBLOGON_SCREENSHOTS. axe-core audits each kind of page against the
// WCAG 2.1 A and AA rules.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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
const buildDir = process.env.WEBLOGON_BUILD_DIR;
if (!screenshots || !nodeDir || !buildDir) {
  throw new Error('WEBLOGON_SCREENSHOTS, WEBLOGON_NODE_DIR and WEBLOGON_BUILD_DIR are not set: run through ctest');
}
const requireNode = createRequire(path.join(nodeDir, 'package.json'));
const { chromium } = requireNode('playwright-core');
const AXE_SOURCE = fs.readFileSync(requireNode.resolve('axe-core/axe.min.js'), 'utf8');
const WCAG21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
// Beyond those: a page has one main landmark and all its content in landmarks.
const LANDMARK_RULES = { 'landmark-one-main': { enabled: true }, region: { enabled: true } };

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

// Runs axe-core's WCAG 2.1 A and AA rules and the landmark rules on the page; returns its violations, each as
// "rule (impact): the elements".
async function accessibilityViolations(page) {
  await page.addScriptTag({ content: AXE_SOURCE });
  const result = await page.evaluate(
    ([tags, rules]) => window.axe.run(document, { runOnly: { type: 'tag', values: tags }, rules }),
    [WCAG21_AA, LANDMARK_RULES],
  );
  return result.violations.map(
    (v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`,
  );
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

describe('values typed into the form come back as typed', () => {
  // Each character the program escapes, in every field it shows again, with what could be read
  // as an entity or an escape if the escapes were wrong: a letter or digit after them, a typed
  // entity. Within each field's maximum length.
  const TYPED = [
    { CICSUSER: `a"b&<>'%`, CICSCLIENT: '5%1"', CICSSYS: '' },
    { CICSUSER: '&lt;5%1', CICSCLIENT: "&'<>", CICSSYS: '' },
    { CICSUSER: '%41&amp', CICSCLIENT: '%2B', CICSSYS: `x&quot"'` },
  ];

  test('after a refused logon or a failed call the fields hold exactly what was typed', async () => {
    const page = await newPage();
    for (const fields of TYPED) {
      await logOn(page, { ...fields, CICSPW: 'WRONG' });
      // An unknown system is a failed call; no system, a refused logon: both show the form again.
      const expected = fields.CICSSYS ? 'ERROR CALLING CICS' : 'Invalid Userid or Password';
      assert.equal(await page.textContent('.error'), expected);
      for (const [name, value] of Object.entries(fields)) {
        assert.equal(await page.inputValue(`input[name="${name}"]`), value, name);
      }
      // Sent back from the page that came back, the fields still hold them.
      await page.fill('input[name="CICSPW"]', 'WRONG');
      await Promise.all([page.waitForNavigation(), page.click('input[type="submit"]')]);
      for (const [name, value] of Object.entries(fields)) {
        assert.equal(await page.inputValue(`input[name="${name}"]`), value, `${name}, again`);
      }
    }
    await shoot(page, 'typed-values');
    await page.close();
  });

  test('a password holding "+" and the other escaped characters logs on', async () => {
    const plusUser = 'PLUS';
    const plusPassword = `+%"&<>'x`;
    execFileSync(
      path.join(buildDir, 'bin/txserver'),
      ['user', 'add', plusUser, '--registry', path.join(run.dir, 'txserver.users')],
      { input: `${plusPassword}\n`, stdio: ['pipe', 'ignore', 'pipe'] },
    );
    const page = await newPage();
    await logOn(page, { CICSUSER: plusUser, CICSPW: plusPassword });
    assert.equal(await page.title(), 'Logged on');
    assert.equal(await page.textContent('strong'), plusUser);
    await page.close();
  });
});

describe('accessibility (axe-core, WCAG 2.1 A and AA)', () => {
  const PAGES = [
    ['the entry form', null],
    ['a refused logon', { CICSUSER: user, CICSPW: 'WRONG' }],
    ['a failed call', { CICSUSER: user, CICSPW: password, CICSSYS: 'NOSUCH' }],
    ['an accepted logon', { CICSUSER: user, CICSPW: password }],
  ];
  for (const [name, fields] of PAGES) {
    test(`${name} has no violation`, async (t) => {
      const page = await newPage();
      if (fields) await logOn(page, fields);
      else await page.goto(run.url);
      const violations = await accessibilityViolations(page);
      t.diagnostic(`${name}: ${violations.length} violation(s)`);
      assert.deepEqual(violations, []);
      await page.close();
    });
  }
});
