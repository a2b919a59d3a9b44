// What the web tests share: the run folder that scripts/services.sh set up for them, a way to
// stop and start its servers, and a small HTTP client that hands back the bytes of a response as
// they reached it.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';

export const SOURCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SERVICES = path.join(SOURCE_DIR, 'scripts/services.sh');
// How long a command may take.
const COMMAND_LIMIT_MS = 30_000;

// The run folder of this test's servers, named by WEBLOGON_RUN_DIR, and the NAME=value lines of
// its demo.env (address, ports, demo credentials).
export function runFolder() {
  const dir = process.env.WEBLOGON_RUN_DIR;
  if (!dir) throw new Error('WEBLOGON_RUN_DIR is not set: run this test through ctest');
  const env = {};
  for (const line of fs.readFileSync(path.join(dir, 'demo.env'), 'utf8').split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return { dir, env, port: Number(env.WEBLOGON_PORT), url: env.WEBLOGON_URL };
}

// The run folder of a web server that web/servers/run-server.sh started, named by
// WEBLOGON_RUN_DIR: its server.env (SERVER, URL, PORT, CERT, USER, PASSWORD, STATUS_DIR,
// WEB_USER) and the throwaway certificate to trust.
export function serverRunFolder() {
  const named = process.env.WEBLOGON_RUN_DIR;
  if (!named) throw new Error('WEBLOGON_RUN_DIR is not set: run this test through ctest');
  // Where the folder really is: run-server.sh puts it in /tmp, behind a link of this name, when
  // the web server's user cannot reach the place named.
  const dir = fs.realpathSync(named);
  const env = {};
  for (const line of fs.readFileSync(path.join(dir, 'server.env'), 'utf8').split('\n')) {
    const eq = line.indexOf('=');
    if (eq > 0) env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return { dir, env, port: Number(env.PORT), ca: fs.readFileSync(env.CERT) };
}

// Sends one HTTP/1.1 request to 127.0.0.1:port over a fresh connection (TLS when ca, the
// certificate to trust, is given) and reads the response until the server closes it. Returns
// the status line, the header lines as [name, value] pairs, a header lookup (case-insensitive,
// first match) and the body as text.
export function httpRequest(port, { method = 'GET', target = '/', headers = {}, body, ca } = {}) {
  const lines = [`${method} ${target} HTTP/1.1`, `Host: 127.0.0.1:${port}`, 'Connection: close'];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  const payload = body === undefined ? Buffer.alloc(0) : Buffer.from(body);
  if (body !== undefined && !('Content-Length' in headers)) {
    lines.push(`Content-Length: ${payload.length}`);
  }
  const head = Buffer.from(lines.join('\r\n') + '\r\n\r\n', 'latin1');

  return new Promise((resolve, reject) => {
    const chunks = [];
    const send = () => socket.write(Buffer.concat([head, payload]));
    const socket = ca
      ? tls.connect({ host: '127.0.0.1', port, ca, ALPNProtocols: ['http/1.1'] }, send)
      : net.connect({ host: '127.0.0.1', port }, send);
    socket.setTimeout(15000, () => socket.destroy(new Error(`no answer to ${method} ${target}`)));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('end', () => {
      try {
        resolve(parseResponse(Buffer.concat(chunks)));
      } catch (error) {
        reject(error);
      }
    });
  });
}

function parseResponse(raw) {
  const end = raw.indexOf('\r\n\r\n');
  if (end < 0) throw new Error(`incomplete response: ${JSON.stringify(raw.toString('latin1'))}`);
  const [statusLine, ...headerLines] = raw.subarray(0, end).toString('latin1').split('\r\n');
  const headerPairs = headerLines.map((line) => {
    const colon = line.indexOf(':');
    return [line.slice(0, colon), line.slice(colon + 1).trim()];
  });
  const header = (name) =>
    headerPairs.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
  let body = raw.subarray(end + 4);
  const chunked = /chunked/i.test(header('Transfer-Encoding') ?? '');
  if (chunked) body = unchunk(body);
  return { statusLine, headerPairs, header, chunked, bodyBytes: body.length, body: body.toString('latin1') };
}

// The body of a chunked response, its chunks joined.
function unchunk(raw) {
  const parts = [];
  let at = 0;
  for (;;) {
    const eol = raw.indexOf('\r\n', at);
    if (eol < 0) throw new Error('a chunked body cut short');
    const size = parseInt(raw.subarray(at, eol).toString('latin1'), 16);
    if (Number.isNaN(size)) throw new Error('a chunked body with a bad chunk size');
    if (size === 0) return Buffer.concat(parts);
    parts.push(raw.subarray(eol + 2, eol + 2 + size));
    at = eol + 2 + size + 2;
  }
}

// Runs program with args (and input on its standard input); resolves with its standard output,
// rejects when it fails or takes longer than COMMAND_LIMIT_MS.
export function command(program, args, { env = process.env, input = '' } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(program, args, { env, timeout: COMMAND_LIMIT_MS }, (error, stdout) =>
      error ? reject(error) : resolve(stdout),
    );
    child.stdin.end(input);
  });
}

// Runs scripts/services.sh what (txserver-stop, txserver-start, ...) on this test's run folder.
export function services(what) {
  const build = process.env.WEBLOGON_BUILD_DIR;
  if (!build) throw new Error('WEBLOGON_BUILD_DIR is not set: run this test through ctest');
  return command(SERVICES, [what, build], {
    env: { ...process.env, WEBLOGON_RUN_DIR: runFolder().dir },
  });
}
