// What the soak expects of each logon: the page it must get back, whole, for each outcome, and
// the session status file an accepted logon must own. The pages are made from the templates the
// run folder's weblogon uses, so that a page that differs by a single byte is told apart.
import fs from 'node:fs';
import path from 'node:path';

// The ECI credentials weblogon calls VERIFYPW with; every status file starts with them.
const ECI_CREDENTIALS = 'USERID  TOPAZRUN';
const STATUS_FILE_LENGTH = 48;
const SYSTEM_FIELD = 8;
const CLIENT_FIELD = 4;
// A new session's count, its data block's length and the reserved field, all zero.
const STATUS_ZEROS = '00000000' + '0000' + '00000000';
const REPLAY_COUNT = '00000000';

const REFUSED = 'Invalid Userid or Password';
const CALL_FAILED = 'ERROR CALLING CICS';

// What a call cut off by txserver's stop may end in, besides "CICS is not running": a system
// error (-9) of the client library, the call not sent (4), the connection closed before the
// reply (5), the server answering that it stops (7), or reading the reply failing (8).
const CUT_OFF_SYSTEM_CODES = [4, 5, 7, 8];

// The pages weblogon makes in cgiDir from its templates, and what each response was.
export class PageBook {
  constructor(cgiDir) {
    this.templates = {};
    for (const name of ['logon.htm', 'credinqy.htm']) {
      this.templates[name] = fs.readFileSync(path.join(cgiDir, name), 'latin1');
    }
  }

  // The page of template with the variables in values; a placeholder without a value renders
  // as nothing. The soak's values are letters and digits, which need no escaping.
  page(template, values) {
    return this.templates[template].replace(/&([A-Za-z0-9_]+);/g, (_, name) => values[name] ?? '');
  }

  // The logon page after a failed call that returned code, with message (and the system error
  // code of a -9).
  failedCall(fields, code, message, systemCode) {
    return this.page('logon.htm', {
      ...shownFields(fields),
      ERRMSG: CALL_FAILED,
      ECIERRHR: '<hr>',
      ECIERRNL: '<p>',
      ECIERRMSG: message,
      ECIERRCODE: ` ECI Return Code ${code}`,
      ECIERRSYSERR: systemCode === undefined ? undefined : ` System Error Code ${systemCode}`,
    });
  }

  // Returns what the response to a logon with form fields was: { kind: 'accepted', file } (the
  // status file the page names), 'refused', 'not running', 'cut off', or 'unexpected' with why:
  // not a 200 text/html response of the announced length holding exactly one of those pages.
  // Only a right password may be accepted, only a wrong one refused.
  classify(fields, rightPassword, response) {
    if (response.statusLine !== 'HTTP/1.1 200 OK') {
      return { kind: 'unexpected', why: response.statusLine };
    }
    const type = response.header('Content-Type');
    if (type !== 'text/html') return { kind: 'unexpected', why: `content type ${type}` };
    const announced = response.header('Content-Length');
    if (Number(announced) !== response.bodyBytes) {
      return { kind: 'unexpected', why: `${response.bodyBytes} bytes, ${announced} announced` };
    }
    const body = response.body;
    const named = body.match(/<code id="statusfile">([^<]*)<\/code>/);
    if (rightPassword && named) {
      const values = { CICSUSER: fields.CICSUSER, CICSSTATUSFILE: named[1] };
      if (body === this.page('credinqy.htm', { ...values, REPLAYCOUNT: REPLAY_COUNT })) {
        return { kind: 'accepted', file: named[1] };
      }
    }
    const refused = this.page('logon.htm', { ...shownFields(fields), ERRMSG: REFUSED });
    if (!rightPassword && body === refused) return { kind: 'refused' };
    if (body === this.failedCall(fields, -3, 'CICS is not running')) return { kind: 'not running' };
    for (const code of CUT_OFF_SYSTEM_CODES) {
      if (body === this.failedCall(fields, -9, 'System error', code)) return { kind: 'cut off' };
    }
    return { kind: 'unexpected', why: `an unexpected or incomplete page:\n${body}` };
  }
}

// The form fields that the logon page shows again.
function shownFields(fields) {
  return { CICSUSER: fields.CICSUSER, CICSCLIENT: fields.CICSCLIENT, CICSSYS: fields.CICSSYS };
}

// Returns the problems of the status file name that an accepted logon with form fields named:
// it must be a file in statusDir (a real path) for its owner only, named CICS, the system name,
// the client ID and a number, and hold exactly the 48-byte header of that logon. A blank client
// ID is one that txserver made up: four letters or digits, which the header must repeat.
export function statusFileProblems(name, fields, statusDir) {
  const where = `status file ${name}`;
  let real;
  try {
    real = fs.realpathSync(name);
  } catch (error) {
    return [`${where}: ${error.message}`];
  }
  const problems = [];
  if (path.dirname(real) !== statusDir) problems.push(`${where} is not in ${statusDir}`);
  const stat = fs.statSync(real);
  if (!stat.isFile() || (stat.mode & 0o777) !== 0o600) {
    problems.push(`${where} is not a file for its owner only`);
  }
  const client = fields.CICSCLIENT === '' ? '[A-Z0-9]{4}' : fields.CICSCLIENT;
  const parts = path.basename(name).match(new RegExp(`^CICS${fields.CICSSYS}(${client})[0-9]+$`));
  if (!parts) {
    problems.push(`${where} is not named after system "${fields.CICSSYS}", client "${client}"`);
    return problems;
  }
  const bytes = fs.readFileSync(real, 'latin1');
  const header =
    ECI_CREDENTIALS +
    fields.CICSSYS.padEnd(SYSTEM_FIELD) +
    parts[1].padEnd(CLIENT_FIELD) +
    STATUS_ZEROS;
  if (bytes.length !== STATUS_FILE_LENGTH) {
    problems.push(`${where} holds ${bytes.length} bytes, not ${STATUS_FILE_LENGTH}`);
  } else if (bytes !== header) {
    problems.push(`${where} holds ${JSON.stringify(bytes)}, not ${JSON.stringify(header)}`);
  }
  return problems;
}
