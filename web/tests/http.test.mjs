// The logon front end as an HTTP client meets it: lighttpd in front, weblogon as its CGI
// program, txserver behind. The servers come from scripts/services.sh in the run folder that
// WEBLOGON_RUN_DIR names; each check reads the status line, headers and body that arrived.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { SOURCE_DIR, httpRequest, runFolder, services } from './support.mjs';

const run = runFolder();
const user = run.env.DEMO_USER;
const password = run.env.DEMO_PASSWORD;
const PROGRAM = '/cgi-bin/weblogon';

const get = (query) => httpRequest(run.port, { target: `${PROGRAM}?${query}` });
const post = (body) =>
  httpRequest(run.port, {
    method: 'POST',
    target: PROGRAM,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body,
  });
const form = (fields) => new URLSearchParams(fields).toString();

// A page of the program: 200, the program's own content type, and a body whose length is the
// one announced.
function assertProgramPage(response) {
  assert.equal(response.statusLine, 'HTTP/1.1 200 OK');
  assert.equal(response.header('Content-Type'), 'text/html');
  assert.equal(Number(response.header('Content-Length')), response.bodyBytes);
}

// The status file an accepted logon names: it must exist in the run folder's status/, which
// lighttpd handed to the program as CICSTEMP, and be readable by its owner only.
function statusFileOf(response) {
  const match = response.body.match(/<code id="statusfile">([^<]*)<\/code>/);
  assert.ok(match, `no status file element in:\n${response.body}`);
  const name = match[1];
  assert.ok(name.length > 0, 'the status file element is empty');
  const real = fs.realpathSync(name);
  assert.equal(path.dirname(real), fs.realpathSync(path.join(run.dir, 'status')));
  const stat = fs.statSync(real);
  assert.ok(stat.isFile());
  assert.equal(stat.mode & 0o777, 0o600);
  return real;
}

function assertRefused(response, shownUser) {
  assertProgramPage(response);
  assert.match(response.body, /<title>Logon<\/title>/);
  assert.match(response.body, /<p class="error">Invalid Userid or Password<\/p>/);
  assert.ok(response.body.includes(`name="CICSUSER" value="${shownUser}"`), response.body);
  assert.ok(!response.body.includes('<hr>'), 'a refused logon shows no call error details');
}

describe('through lighttpd', () => {
  test('the entry page is served at / and only the program is reachable under /cgi-bin/', async () => {
    const page = await httpRequest(run.port, { target: '/' });
    assert.equal(page.statusLine, 'HTTP/1.1 200 OK');
    assert.equal(page.header('Content-Type'), 'text/html; charset=utf-8');
    assert.equal(page.body, fs.readFileSync(path.join(SOURCE_DIR, 'web/index.html'), 'latin1'));
    assert.match(page.body, /<form method="post" action="cgi-bin\/weblogon">/);

    for (const name of ['logon.htm', 'credinqy.htm', 'libcclapi32.so', '']) {
      const hidden = await httpRequest(run.port, { target: `/cgi-bin/${name}` });
      assert.equal(hidden.statusLine, 'HTTP/1.1 404 Not Found', `/cgi-bin/${name}`);
    }
  });

  test('an accepted logon, by GET and by POST, opens a session with a new status file', async () => {
    const fields = { CICSUSER: user, CICSPW: password, CICSCLIENT: 'WEB1', CICSSYS: '' };
    const byGet = await get(form(fields));
    // The demo's systems file also knows the server by name.
    const byPost = await post(form({ ...fields, CICSSYS: 'demo', SUBMIT: 'Logon' }));
    const files = [];
    for (const response of [byGet, byPost]) {
      assertProgramPage(response);
      assert.match(response.body, /<h1>Logged on<\/h1>/);
      assert.ok(response.body.includes(`Welcome, <strong>${user}</strong>`), response.body);
      assert.match(response.body, /<code id="replaycount">00000000<\/code>/);
      files.push(statusFileOf(response));
    }
    assert.notEqual(files[0], files[1], 'two logons share one status file');
  });

  test('a wrong password or an unknown user is refused with the logon form', async () => {
    assertRefused(await get(form({ CICSUSER: user, CICSPW: 'WRONG' })), user);
    assertRefused(await post(form({ CICSUSER: user, CICSPW: 'WRONG', SUBMIT: 'Logon' })), user);
    assertRefused(await post(form({ CICSUSER: 'NOBODY', CICSPW: password })), 'NOBODY');
  });

  test('a script tag in a GET query is shown escaped', async () => {
    const response = await get('CICSUSER=%3Cscript%3Ealert(1)%3C%2Fscript%3E&CICSPW=x');
    assertProgramPage(response);
    assert.ok(!/<script/i.test(response.body), response.body);
    assert.ok(
      response.body.includes('name="CICSUSER" value="&lt;script&gt;alert(1)&lt;/script&gt;"'),
      response.body,
    );
  });

  test('a method other than GET or POST gets the program error page', async () => {
    for (const method of ['PUT', 'DELETE']) {
      const response = await httpRequest(run.port, {
        method,
        target: PROGRAM,
        body: form({ CICSUSER: user, CICSPW: password }),
      });
      assertProgramPage(response);
      assert.equal(
        response.body,
        '<html><body>\n<h1>Error - Not POST or GET method to CGI</h1>\n' +
          `<p><h1> ${method} </h1><p></body></html>\n`,
      );
    }
  });

  test('a POST without a body gets the zero length error page', async () => {
    const response = await httpRequest(run.port, {
      method: 'POST',
      target: PROGRAM,
      headers: { 'Content-Length': '0' },
    });
    assertProgramPage(response);
    assert.equal(response.body, '<html><body>\n<h1>Error - Zero length to CGI</h1>\n</body></html>\n');
  });

  test('a system the client library does not know reports the failed call', async () => {
    const response = await post(form({ CICSUSER: user, CICSPW: password, CICSSYS: 'NOSUCH' }));
    assertProgramPage(response);
    assert.match(response.body, /<p class="error">ERROR CALLING CICS<\/p>/);
    assert.match(
      response.body,
      /<hr>\nCannot find the named CICS server<p>\n ECI Return Code -22<p>\n/,
    );
  });

  // Last: it stops this run folder's txserver, which the fixture's cleanup then finds stopped.
  test('with txserver stopped, a logon reports the failed call', async () => {
    assert.match(await services('txserver-stop'), /^Stopped txserver/m);

    const response = await post(form({ CICSUSER: user, CICSPW: password }));
    assertProgramPage(response);
    assert.match(response.body, /<p class="error">ERROR CALLING CICS<\/p>/);
    assert.match(response.body, /<hr>\nCICS is not running<p>\n ECI Return Code -3<p>\n/);
    assert.ok(response.body.includes(`name="CICSUSER" value="${user}"`), response.body);
  });
});
