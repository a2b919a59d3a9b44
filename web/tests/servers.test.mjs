// The shipped web server configurations (web/servers/), each run by web/servers/run-server.sh as
// a site would run it: HTTPS on loopback, the server dropping to www-data, the program at
// /weblogon/cgi-bin/weblogon and the entry page at /weblogon/. Checked over HTTP as a client
// meets them: what answers and what must not, the headers a logon page needs, the body limit,
// and the command-line modes that no request may reach.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

import { command, httpRequest, SOURCE_DIR, serverRunFolder } from './support.mjs';

const run = serverRunFolder();
const { SERVER: server, USER: user, PASSWORD: password, STATUS_DIR: statusDir } = run.env;
const PROGRAM = '/weblogon/cgi-bin/weblogon';
const ONE_MIB = 1048576;

const request = (options) => httpRequest(run.port, { ...options, ca: run.ca });
const post = (body) =>
  request({
    method: 'POST',
    target: PROGRAM,
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body,
  });
const form = (fields) => new URLSearchParams(fields).toString();

// The numeric ID of a user in /etc/passwd.
function uidOf(name) {
  const line = fs
    .readFileSync('/etc/passwd', 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${name}:`));
  assert.ok(line, `no user ${name}`);
  return Number(line.split(':')[2]);
}

const statusFiles = () => fs.readdirSync(statusDir).sort();

// Every answer under /weblogon/ carries what a logon page needs and the program never writes.
function assertSecurityHeaders(response, what) {
  assert.match(response.header('Content-Security-Policy') ?? '', /frame-ancestors 'none'/, what);
  assert.match(response.header('Content-Security-Policy') ?? '', /script-src 'none'/, what);
  assert.equal(response.header('X-Content-Type-Options'), 'nosniff', what);
  assert.equal(response.header('Referrer-Policy'), 'no-referrer', what);
}

// Answers that a server makes before any part of the configuration applies, so that it cannot
// add the headers there: Apache refuses an encoded "/" in the path (404) before it maps the URL;
// lighttpd refuses a body over its limit (413) as soon as it reads the request's headers. Neither
// answer carries anything of the site.
const ANSWERS_WITHOUT_HEADERS = {
  'apache-cgid': [`/weblogon/cgi-bin/weblogon%2F`],
  'apache-cgi': [`/weblogon/cgi-bin/weblogon%2F`],
  'apache-installed': [`/weblogon/cgi-bin/weblogon%2F`],
  lighttpd: ['413'],
};
const headersAdded = (what) => !(ANSWERS_WITHOUT_HEADERS[server] ?? []).includes(what);

// A page the program wrote: 200, its content type, never kept by a cache.
function assertProgramPage(response, what = PROGRAM) {
  assert.equal(response.statusLine.split(' ')[1], '200', what);
  assert.equal(response.header('Content-Type'), 'text/html', what);
  assert.equal(response.header('Cache-Control'), 'no-store', what);
  assertSecurityHeaders(response, what);
}

// The bytes of the files in the program's folder (the run folder's copy, or what the packages
// installed), which must never be served.
const site = run.env.SITE ?? path.join(run.dir, 'site');
const hiddenFiles = ['weblogon', 'libcclapi32.so', 'logon.htm', 'credinqy.htm'].map((name) =>
  fs.readFileSync(path.join(site, 'cgi-bin', name)).toString('latin1'),
);

// Where each server puts what the program writes on standard error: Apache its error log, lighttpd
// its breakage log, nginx with fcgiwrap the log of fcgiwrap, which runs the program. A FastCGI
// responder sends a request's lines on the request's error stream, which nginx writes into its
// error log.
const PROGRAM_LOG = {
  'apache-cgid': 'error.log',
  'apache-cgi': 'error.log',
  'apache-installed': 'error.log',
  lighttpd: 'cgi-stderr.log',
  nginx: 'fcgiwrap.log',
  'nginx-fastcgi': 'error.log',
};
const LOGON_LINE =
  /weblogon: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ logon (accepted|refused|failed) rc=-?\d+ user="[^"]*" client="[^"]*" system="[^"]*" from=127\.0\.0\.1\b/;

describe(`${server} with the shipped configuration`, () => {
  test('the entry page is served at /weblogon/', async () => {
    const page = await request({ target: '/weblogon/' });
    assert.equal(page.statusLine.split(' ')[1], '200');
    assert.match(page.header('Content-Type'), /^text\/html/);
    assert.equal(page.body, fs.readFileSync(path.join(SOURCE_DIR, 'web/index.html'), 'latin1'));
    assertSecurityHeaders(page, '/weblogon/');
  });

  test('an accepted logon: the program runs as www-data and writes its status file', async () => {
    const before = statusFiles();
    const response = await post(form({ CICSUSER: user, CICSPW: password, SUBMIT: 'Logon' }));
    assertProgramPage(response);
    assert.match(response.body, /<title>Logged on<\/title>/);
    const name = response.body.match(/<code id="statusfile">([^<]*)<\/code>/)?.[1];
    assert.ok(name, `no status file name in:\n${response.body}`);
    assert.equal(path.dirname(name), statusDir);
    assert.deepEqual(statusFiles(), [...before, path.basename(name)].sort());
    const stat = fs.statSync(name);
    assert.equal(stat.uid, uidOf(run.env.WEB_USER), 'the status file is not the web user\'s');
    assert.equal(stat.mode & 0o777, 0o600);
    assert.equal(stat.size, 48);
  });

  test('a wrong password is refused with the logon form', async () => {
    const before = statusFiles();
    const response = await post(form({ CICSUSER: user, CICSPW: 'WRONG' }));
    assertProgramPage(response);
    assert.match(response.body, /<p class="error">Invalid Userid or Password<\/p>/);
    assert.ok(response.body.includes(`name="CICSUSER" value="${user}"`), response.body);
    assert.deepEqual(statusFiles(), before);
  });

  // Some servers hand a query without "=" to a CGI program as its arguments. Those arguments are
  // the operator's (the built-in request, a replay file): from the web they must do nothing.
  test('a query naming a command-line mode runs no built-in request and replays no file', async () => {
    const capture = path.join(run.dir, 'captured-request');
    fs.writeFileSync(capture, form({ CICSUSER: user, CICSPW: password }), { mode: 0o644 });
    fs.chmodSync(capture, 0o644);
    const plain = await request({ target: `${PROGRAM}?` });
    assertProgramPage(plain);
    for (const query of ['debug', capture, `${capture}+debug`]) {
      const before = statusFiles();
      const response = await request({ target: `${PROGRAM}?${query}` });
      assertProgramPage(response, query);
      assert.ok(!response.body.includes('USERID'), `the built-in request ran for ?${query}`);
      assert.doesNotMatch(response.body, /Logged on/, `?${query}`);
      assert.deepEqual(statusFiles(), before, `?${query} made a status file`);
      assert.equal(response.body, plain.body, `?${query} is not the plain logon page`);
    }
  });

  // None of these may hand out the program, its client library or a template as a file. A path
  // below the program's name may run it (as CGI path information) or be refused.
  const URL_TABLE = [
    `${PROGRAM}/`,
    `${PROGRAM}/x`,
    `${PROGRAM}/logon.htm`,
    `${PROGRAM}%2F`,
    `/weblogon/cgi-bin/%77eblogon/`,
    `/weblogon/cgi-bin//weblogon/`,
    `/weblogon/cgi-bin/./weblogon/x`,
    `/weblogon/cgi-bin/`,
    `/weblogon/cgi-bin/logon.htm`,
    `/weblogon/cgi-bin/credinqy.htm`,
    `/weblogon/cgi-bin/libcclapi32.so`,
    `/weblogon/cgi-bin/weblogonx`,
    `/weblogon/logon.htm`,
    `/weblogon/credinqy.htm`,
    `/weblogon/libcclapi32.so`,
    `/weblogon/weblogon`,
    `/weblogon/../weblogon/cgi-bin/logon.htm`,
  ];
  test('no URL serves the program, the client library or a template as a file', async (t) => {
    for (const target of URL_TABLE) {
      const response = await request({ target });
      const code = response.statusLine.split(' ')[1];
      if (headersAdded(target)) assertSecurityHeaders(response, target);
      for (const file of hiddenFiles) assert.ok(!response.body.includes(file), `${target} served a file`);
      assert.ok(!response.body.includes('\x7fELF'), `${target} served a binary`);
      assert.ok(!/&(ERRMSG|CICSUSER|CICSSTATUSFILE);/.test(response.body), `${target} served a template`);
      if (code === '200') {
        // Only the program itself may answer, with its logon page.
        assertProgramPage(response, target);
        assert.match(response.body, /<title>Logon<\/title>/, target);
      } else {
        assert.match(code, /^(400|403|404)$/, `${target}: ${response.statusLine}`);
      }
      const note = code === '200' ? ' (the program ran)' : '';
      t.diagnostic(`${target} -> ${code}${note}${headersAdded(target) ? '' : ', no headers added'}`);
    }
  });

  test('a body over 1 MiB is refused with 413 before the program runs', async () => {
    const prefix = `${form({ CICSUSER: user, CICSPW: password })}&PAD=`;
    const padded = (size) => prefix + 'x'.repeat(size - prefix.length);

    const before = statusFiles();
    const tooLarge = await post(padded(ONE_MIB + 1));
    assert.equal(tooLarge.statusLine.split(' ')[1], '413');
    if (headersAdded('413')) assertSecurityHeaders(tooLarge, 'the 413 answer');
    assert.deepEqual(statusFiles(), before, 'the program ran for a refused body');

    // Exactly 1 MiB still reaches the program, which logs on.
    const atLimit = await post(padded(ONE_MIB));
    assertProgramPage(atLimit);
    assert.match(atLimit.body, /<title>Logged on<\/title>/);
    assert.equal(statusFiles().length, before.length + 1);
  });

  if (server === 'nginx') {
    test('fcgiwrap runs as www-data, several workers, its socket in a folder of its own', () => {
      const pid = Number(fs.readFileSync(path.join(run.dir, 'fcgiwrap.pid'), 'utf8'));
      const workers = fs
        .readdirSync('/proc')
        .filter((p) => /^\d+$/.test(p))
        .filter((p) => {
          try {
            const stat = fs.readFileSync(`/proc/${p}/stat`, 'latin1');
            return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
          } catch {
            return false;
          }
        });
      assert.ok(workers.length > 1, `fcgiwrap has ${workers.length} worker(s)`);
      for (const worker of workers) assert.equal(fs.statSync(`/proc/${worker}`).uid, uidOf('www-data'));
      const folder = fs.statSync(path.join(run.dir, 'fcgiwrap'));
      assert.equal(folder.uid, uidOf('www-data'));
    });
  }

  if (server === 'nginx-fastcgi') {
    test('the responder runs as www-data in the program folder, its socket in a folder of its own', () => {
      const pid = Number(fs.readFileSync(path.join(run.dir, 'responder.pid'), 'utf8'));
      assert.equal(fs.statSync(`/proc/${pid}`).uid, uidOf('www-data'));
      assert.equal(fs.realpathSync(`/proc/${pid}/cwd`), fs.realpathSync(path.join(site, 'cgi-bin')));
      const commandLine = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0');
      const socket = path.join(run.dir, 'responder', 'weblogon.sock');
      assert.deepEqual(commandLine.slice(1, 3), ['--fastcgi', `unix:${socket}`]);
      assert.ok(fs.statSync(socket).isSocket());
      assert.equal(fs.statSync(path.dirname(socket)).uid, uidOf('www-data'));
      // nginx passes requests to the responder itself: no fcgiwrap runs for this server.
      assert.ok(!fs.existsSync(path.join(run.dir, 'fcgiwrap.pid')), 'fcgiwrap runs');
    });
  }

  // Last: it stops this run folder's txserver, which the fixture's cleanup then finds stopped.
  test("the program's logon lines reach the error log, and fail2ban's filter finds each refusal", async () => {
    await post(form({ CICSUSER: user, CICSPW: `${password}x` }));
    const log = path.join(run.dir, 'logs', PROGRAM_LOG[server]);
    const lines = fs.readFileSync(log, 'latin1').split('\n');
    const logons = lines.map((line) => LOGON_LINE.exec(line)).filter(Boolean);
    const refused = logons.filter((m) => m[1] === 'refused').length;
    assert.ok(refused >= 1, `no refused logon in ${log}`);
    assert.ok(logons.some((m) => m[1] === 'accepted'), `no accepted logon in ${log}`);
    for (const line of lines) assert.ok(!line.includes(password), 'a password in the error log');

    const filter = path.join(SOURCE_DIR, 'web/servers/fail2ban/weblogon.conf');
    const report = await command('fail2ban-regex', [log, filter]);
    const matched = /^Failregex: (\d+) total/m.exec(report);
    assert.ok(matched, report);
    assert.equal(Number(matched[1]), refused, report);
  });

  test('with txserver stopped, a logon reports the failed call', async () => {
    const stopped = await command(path.join(SOURCE_DIR, 'web/servers/run-server.sh'), [
      'txserver-stop',
      server,
      process.env.WEBLOGON_BUILD_DIR,
    ]);
    assert.match(stopped, /Stopped txserver/);

    const before = statusFiles();
    const response = await post(form({ CICSUSER: user, CICSPW: password }));
    assertProgramPage(response);
    assert.match(response.body, /<p class="error">ERROR CALLING CICS<\/p>/);
    assert.match(response.body, /ECI Return Code -/);
    assert.deepEqual(statusFiles(), before);
  });
});
