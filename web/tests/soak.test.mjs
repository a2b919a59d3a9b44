// A soak of the logon front end through lighttpd: thousands of logons, many at once, half of
// them under one system name and client ID so that their status file names collide, with
// txserver stopped and started again on the same port in the middle. Every response must be a
// whole page of the expected kind, every accepted logon must own a status file of its own with
// the right 48-byte header, the logons made while txserver was down must show "CICS is not
// running", and nothing may hang. The figures of the run are printed at its end.
//
// The servers come from scripts/services.sh in the run folder that WEBLOGON_RUN_DIR names;
// txserver is stopped and started through the same script (WEBLOGON_BUILD_DIR names the build).
// The soak's user, with the demo user's password, gets a cheap password hash from
// WEBLOGON_SOAK_USER_TOOL (soak_user.cpp). Its right and wrong passwords reach txserver in no
// fixed order, so ctest runs it with txserver's lock after refused passwords turned off
// (WEBLOGON_LOCK_AFTER=0, read by scripts/services.sh).
// WEBLOGON_SOAK_REQUESTS and WEBLOGON_SOAK_CONCURRENCY change the size of a run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { PageBook, statusFileProblems } from './soak-checks.mjs';
import { command, httpRequest, runFolder, services } from './support.mjs';

const run = runFolder();
const PROGRAM = '/cgi-bin/weblogon';

function setting(name, fallback) {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const value = Number(text);
  if (!Number.isInteger(value) || value < 1) {
    throw new Error(`${name} must be a positive whole number, not "${text}"`);
  }
  return value;
}

const REQUESTS = setting('WEBLOGON_SOAK_REQUESTS', 3000);
const CONCURRENCY = setting('WEBLOGON_SOAK_CONCURRENCY', 48);
// txserver is stopped once this many responses have arrived ...
const STOP_AFTER = Math.floor(REQUESTS / 3);
// ... and started again once this many logons were sent and answered while it was down.
const OUTAGE_RESPONSES = 2 * CONCURRENCY;
// Logons go on until REQUESTS were sent, and this many of them after the restart (more than
// REQUESTS only when the outage took the planned ones), but never more than MAX_REQUESTS.
const SENT_AFTER_RESTART = Math.floor(REQUESTS / 3);
const MAX_REQUESTS = 2 * REQUESTS;
// After the restart, at least this many logons must be accepted again.
const ACCEPTED_AFTER_RESTART = CONCURRENCY;
// Bounds: the outage and the whole run. Each request is bounded by httpRequest (no byte for 15 s
// ends it as a failure), each command by command().
const OUTAGE_LIMIT_MS = 30_000;
const RUN_LIMIT_MS = 150_000;
// At most this many problems are listed when the run fails.
const PROBLEMS_SHOWN = 25;
// The only line lighttpd's error log may hold by the soak's end, besides weblogon's own lines.
const QUIET_ERROR_LOG = /\(server\.c\.\d+\) server started/;
// weblogon's line for each logon, which reaches logs/cgi-stderr.log from a CGI program and
// lighttpd's error log from a FastCGI responder. Nothing else of weblogon's may appear there: a
// sanitized weblogon's sanitizer would report there.
const LOGON_LINE =
  /weblogon: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ logon (accepted|refused|failed) rc=-?\d+ user="[^"]*" client="[^"]*" system="[^"]*" from=127\.0\.0\.1$/;
// What a sanitizer writes when it finds something in a sanitized txserver.
const SANITIZER_REPORT = /Sanitizer|runtime error:/;

const USER = 'SOAK';
const SHARED_SYSTEM = 'DEMO';
const SHARED_CLIENT = 'SOAK';
const WRONG_PASSWORD = 'WRONG1';
// The odd logons spread over this many client IDs.
const SPREAD_CLIENTS = 100;

const now = () => performance.now();
const seconds = (from, to) => `${((to - from) / 1000).toFixed(2)} s`;

// The form of logon i. Every fourth has a wrong password. The even ones share one system name
// and client ID; the odd ones spread over client IDs, every tenth of them blank (txserver then
// makes one up), half naming the system and half leaving it to the default server.
function logonOf(i, password) {
  const rightPassword = i % 4 !== 3;
  const fields = {
    CICSUSER: USER,
    CICSPW: rightPassword ? password : WRONG_PASSWORD,
    CICSCLIENT: SHARED_CLIENT,
    CICSSYS: SHARED_SYSTEM,
  };
  if (i % 2 === 1) {
    const spread = (i - 1) / 2;
    const client = (spread % SPREAD_CLIENTS).toString(36).toUpperCase().padStart(3, '0');
    fields.CICSCLIENT = spread % 10 === 0 ? '' : `C${client}`;
    fields.CICSSYS = spread % 4 < 2 ? SHARED_SYSTEM : '';
  }
  return { rightPassword, fields };
}

// Resolves once condition() holds, checked whenever a response arrives; rejects after limitMs.
function waitFor(progress, condition, limitMs, what) {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (!condition()) return;
      clearTimeout(timer);
      progress.waiters.delete(check);
      resolve();
    };
    const timer = setTimeout(() => {
      progress.waiters.delete(check);
      reject(new Error(`${what} did not happen within ${limitMs / 1000} s`));
    }, limitMs);
    progress.waiters.add(check);
    check();
  });
}

test('thousands of logons across a txserver restart each get a whole page', async () => {
  assert.ok(process.env.WEBLOGON_SOAK_USER_TOOL, 'WEBLOGON_SOAK_USER_TOOL is not set: use ctest');
  const statusDir = fs.realpathSync(path.join(run.dir, 'status'));
  assert.deepEqual(fs.readdirSync(statusDir), [], 'the status folder is not empty before the soak');
  const pages = new PageBook(path.join(run.dir, 'cgi-bin'));
  const password = run.env.DEMO_PASSWORD;
  await command(process.env.WEBLOGON_SOAK_USER_TOOL, [path.join(run.dir, 'txserver.users'), USER], {
    input: `${password}\n`,
  });

  const records = [];
  // Responses, and those to logons sent and answered while txserver was down.
  const progress = { answered: 0, inOutage: 0, waiters: new Set() };
  const timeline = {};
  const started = now();
  const runEnds = started + RUN_LIMIT_MS;
  let next = 0;
  let sentAfterRestart = 0;
  let outageFailed = false;
  const moreWanted = () =>
    next < REQUESTS ||
    (!outageFailed && (timeline.startEnds === undefined || sentAfterRestart < SENT_AFTER_RESTART));

  async function worker() {
    while (moreWanted() && next < MAX_REQUESTS && now() < runEnds) {
      const record = { i: next++, sent: now() };
      record.logon = logonOf(record.i, password);
      records.push(record);
      if (record.sent > timeline.startEnds) sentAfterRestart++;
      try {
        record.response = await httpRequest(run.port, {
          method: 'POST',
          target: PROGRAM,
          headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams({ ...record.logon.fields, SUBMIT: 'Logon' }).toString(),
        });
      } catch (error) {
        record.error = error.message;
      }
      record.received = now();
      progress.answered++;
      if (record.sent > timeline.stopEnds && timeline.startBegins === undefined) {
        progress.inOutage++;
      }
      for (const waiter of [...progress.waiters]) waiter();
    }
  }

  // Stops txserver in the middle of the run and starts it again once enough logons have met
  // the outage, which lies between the stop's end and the restart's beginning.
  async function outage() {
    await waitFor(progress, () => progress.answered >= STOP_AFTER, RUN_LIMIT_MS, 'the stop');
    timeline.stopBegins = now();
    await services('txserver-stop');
    timeline.stopEnds = now();
    const enough = () => progress.inOutage >= OUTAGE_RESPONSES;
    try {
      await waitFor(progress, enough, OUTAGE_LIMIT_MS, `${OUTAGE_RESPONSES} logons in the outage`);
    } finally {
      timeline.startBegins = now();
      await services('txserver-start');
      timeline.startEnds = now();
    }
  }

  const workers = Array.from({ length: CONCURRENCY }, worker);
  const outageDone = outage().catch((error) => {
    outageFailed = true;
    throw error;
  });
  await Promise.allSettled([outageDone, ...workers]);
  const ended = now();
  await outageDone;

  // When each logon met the server: wholly before the stop or after the restart ('up'),
  // wholly within the outage ('down'), or across the stop or the restart ('across').
  const phaseOf = (r) => {
    if (r.received < timeline.stopBegins || r.sent > timeline.startEnds) return 'up';
    if (r.sent > timeline.stopEnds && r.received < timeline.startBegins) return 'down';
    return 'across';
  };
  const allowed = {
    up: ['accepted', 'refused'],
    down: ['not running'],
    across: ['accepted', 'refused', 'not running', 'cut off'],
  };

  const problems = [];
  const counts = { accepted: 0, refused: 0, 'not running': 0, 'cut off': 0, unexpected: 0 };
  const owners = new Map();
  let failed = 0;
  let duplicates = 0;
  let acceptedAfterRestart = 0;
  let down = 0;
  let slowest = 0;
  for (const r of records) {
    slowest = Math.max(slowest, r.received - r.sent);
    const phase = phaseOf(r);
    if (phase === 'down') down++;
    const what = `logon ${r.i} (${JSON.stringify(r.logon.fields)}, ${phase})`;
    if (r.error !== undefined) {
      failed++;
      problems.push(`${what}: ${r.error}`);
      continue;
    }
    const result = pages.classify(r.logon.fields, r.logon.rightPassword, r.response);
    counts[result.kind]++;
    if (result.kind === 'unexpected') {
      problems.push(`${what}: ${result.why}`);
      continue;
    }
    if (!allowed[phase].includes(result.kind)) problems.push(`${what}: ${result.kind}`);
    if (result.kind !== 'accepted') continue;
    if (r.sent > timeline.startEnds) acceptedAfterRestart++;
    if (owners.has(result.file)) {
      duplicates++;
      problems.push(`${what} names ${result.file}, as logon ${owners.get(result.file)} did`);
      continue;
    }
    owners.set(result.file, r.i);
    for (const problem of statusFileProblems(result.file, r.logon.fields, statusDir)) {
      problems.push(`${what}: ${problem}`);
    }
  }
  const logLines = (name) => {
    const file = path.join(run.dir, 'logs', name);
    return fs.existsSync(file) ? fs.readFileSync(file, 'latin1').split('\n').filter(Boolean) : [];
  };
  // One logon line for each logon answered, and of its outcome: accepted and refused pages match
  // the lines exactly; a failed call is logged for each "not running" or cut-off page, and for
  // logons whose answer never arrived.
  const logged = { accepted: 0, refused: 0, failed: 0 };
  for (const [log, quiet] of [
    ['lighttpd-error.log', QUIET_ERROR_LOG],
    ['cgi-stderr.log', null],
  ]) {
    for (const line of logLines(log)) {
      const logon = LOGON_LINE.exec(line);
      if (logon) logged[logon[1]]++;
      else if (!quiet?.test(line)) problems.push(`${log}: ${line}`);
    }
  }
  if (logged.accepted !== counts.accepted || logged.refused !== counts.refused) {
    problems.push(`logon lines ${JSON.stringify(logged)} for pages ${JSON.stringify(counts)}`);
  }
  const failedPages = counts['not running'] + counts['cut off'];
  if (logged.failed < failedPages || logged.failed > failedPages + failed) {
    problems.push(`${logged.failed} failed logons logged for ${failedPages} such pages`);
  }
  for (const line of logLines('txserver.log')) {
    if (SANITIZER_REPORT.test(line)) problems.push(`txserver's log: ${line}`);
  }
  const files = fs.readdirSync(statusDir);
  const named = new Set([...owners.keys()].map((name) => path.basename(name)));
  for (const file of files) {
    if (!named.has(file)) problems.push(`status file ${file} belongs to no accepted logon`);
  }

  const took = (ended - started) / 1000;
  console.log(
    [
      'Soak figures:',
      `  requests          ${records.length} (${REQUESTS} planned), ${CONCURRENCY} at once`,
      `  accepted          ${counts.accepted} (${acceptedAfterRestart} sent after the restart)`,
      `  refused           ${counts.refused}`,
      `  not running       ${counts['not running']} (${down} sent and answered in the outage)`,
      `  cut off           ${counts['cut off']} (calls that txserver's stop broke off)`,
      `  unexpected pages  ${counts.unexpected}`,
      `  failed requests   ${failed}`,
      `  files written     ${files.length}`,
      `  duplicates        ${duplicates}`,
      `  time              ${took.toFixed(1)} s, ${(records.length / took).toFixed(0)} ` +
        `requests/s, the slowest ${seconds(0, slowest)}`,
      `  txserver          stopped in ${seconds(timeline.stopBegins, timeline.stopEnds)}, ` +
        `down ${seconds(timeline.stopEnds, timeline.startBegins)}, ` +
        `started again in ${seconds(timeline.startBegins, timeline.startEnds)}`,
    ].join('\n'),
  );

  const shown = problems.slice(0, PROBLEMS_SHOWN).join('\n');
  assert.equal(problems.length, 0, `${problems.length} problems, the first ones:\n${shown}`);
  assert.ok(
    !moreWanted(),
    `the soak did not end within ${MAX_REQUESTS} requests and ${RUN_LIMIT_MS / 1000} s`,
  );
  assert.ok(down >= OUTAGE_RESPONSES, `only ${down} logons met the outage`);
  assert.ok(
    acceptedAfterRestart >= ACCEPTED_AFTER_RESTART,
    `only ${acceptedAfterRestart} logons were accepted after the restart`,
  );
  assert.equal(files.length, counts.accepted, 'not one status file for each accepted logon');
});
