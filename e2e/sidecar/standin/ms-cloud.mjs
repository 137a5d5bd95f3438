// Stands in for Microsoft's identity platform and Graph in tests and benchmarks, behind TLS
// with a throw-away certificate made here by openssl. It keeps to the documented contract
// the sidecar relies on: PKCE (S256) checked at the token endpoint, codes used once, the
// redirect compared exactly (the port of a loopback redirect is free), refresh tokens that
// rotate on every use; delta paging with either a next link or a delta link, an empty page
// that still has a next link, a message listed twice, no order, `@removed` entries, 410 with
// a Location once the delta state expired, 401 InvalidAuthenticationToken for an expired
// access token, 429 with Retry-After, 503; and $value with each message's MIME. For a
// mailbox read over IMAP it also answers a mail server's token introspection (RFC 7662, plain
// HTTP on loopback, as Dovecot's oauth2 passdb asks) about the access tokens it issued.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';

/** A self-signed certificate for 127.0.0.1 in a new folder: { dir, caFile, key, cert }. */
export function makeThrowawayCa() {
  const dir = mkdtempSync(path.join(tmpdir(), 'larkspire-ca-'));
  const keyFile = path.join(dir, 'key.pem');
  const caFile = path.join(dir, 'ca.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-keyout', keyFile, '-out', caFile, '-days', '2', '-subj', '/CN=Larkspire test cloud',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], { stdio: 'ignore' });
  return { dir, caFile, key: readFileSync(keyFile), cert: readFileSync(caFile), dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

const token = () => randomBytes(24).toString('base64url');
const s256 = (verifier) => createHash('sha256').update(verifier).digest('base64url');

function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': typeof body === 'string' ? 'text/html' : 'application/json',
    'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

const graphError = (res, status, code, headers) => send(res, status, { error: { code, message: code } }, headers);

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

/**
 * Starts the stand-in on a free loopback port.
 * options: { clientId, account, pageSize (largest page it gives), quirks: { emptyFirstPage,
 * listTwice, shuffle } }.
 */
export async function startMsCloud(options = {}) {
  const ca = makeThrowawayCa();
  const clientId = options.clientId ?? '3f0c9a51-7d4e-4c55-9a43-2b5e1e0c7a11';
  const account = options.account ?? 'ada@example.org';
  const quirks = { emptyFirstPage: true, listTwice: true, shuffle: true, ...(options.quirks ?? {}) };
  const largestPage = options.pageSize ?? 10;

  let seq = 0;
  const folders = { inbox: [], sentitems: [] }; // { id, mime, seq, removed }
  const byId = new Map();
  const codes = new Map(); // code -> { clientId, redirect, challenge, used }
  let refreshTokens = new Map(); // refresh token -> live
  const accessTokens = new Set();
  const deltaStates = new Map(); // delta token -> { folder, watermark, known: Set }
  const pages = new Map(); // skip token -> { items, offset, folder, deltaToken }
  const faults = []; // { on: 'delta'|'value'|'token', status, headers, code, times }
  const counts = { authorize: 0, token: 0, delta: 0, value: 0, other: 0, total: 0 };
  const prefers = [];
  let decision = 'approve'; // or an error code such as access_denied
  let refreshError = null; // set by revoke(): the error of every refresh
  const issued = []; // every access and refresh token handed out
  const scopes = []; // the scope of every authorize and token request
  let serverRefuses = false; // introspection calls every token inactive

  const idFor = (n) => `AAMkAGI2TG93AAA-${n.toString(36)}_x=`;

  function addMessage(folder, mime) {
    const item = { id: idFor(++seq), mime, seq, folder, removed: false };
    folders[folder].push(item);
    byId.set(item.id, item);
    return item.id;
  }

  function takeFault(on) {
    const index = faults.findIndex((f) => f.on === on || f.on === 'any');
    if (index < 0) return null;
    const fault = faults[index];
    if (--fault.times <= 0) faults.splice(index, 1);
    return fault;
  }

  function pageUrl(base, folder, skip) {
    return `${base}/v1.0/me/mailFolders/${folder}/messages/delta?$skiptoken=${skip}`;
  }

  // A round: the entries to list, cut into pages; its last page carries the delta link.
  function startRound(base, folder, since, pageSize) {
    const known = since ? since.known : new Set();
    let entries = [];
    for (const item of folders[folder]) {
      if (item.removed) {
        if (known.has(item.id)) entries.push({ id: item.id, '@removed': { reason: 'deleted' } });
      } else if (!since || item.seq > since.watermark) {
        entries.push({ id: item.id, receivedDateTime: '2024-01-15T10:00:00Z' });
      }
    }
    if (since && quirks.listTwice && folders[folder].length > 0) {
      // A changed message (read on another device) is listed again.
      const old = folders[folder].find((item) => !item.removed && item.seq <= since.watermark);
      if (old) entries.push({ id: old.id, receivedDateTime: '2024-01-15T10:00:00Z' });
    }
    if (!since && quirks.listTwice && entries.length > 1) entries.push({ ...entries[0] });
    if (quirks.shuffle) entries = entries.map((e, i) => [((i * 7919) % 13), e]).sort((a, b) => a[0] - b[0]).map(([, e]) => e);
    const nextKnown = new Set(folders[folder].filter((i) => !i.removed).map((i) => i.id));
    const deltaToken = token();
    deltaStates.set(deltaToken, { folder, watermark: seq, known: nextKnown });
    const chunks = [];
    if (quirks.emptyFirstPage) chunks.push([]);
    for (let i = 0; i < entries.length; i += pageSize) chunks.push(entries.slice(i, i + pageSize));
    if (chunks.length === 0) chunks.push([]);
    const skips = chunks.map(() => token());
    chunks.forEach((value, i) => pages.set(skips[i], { value, next: skips[i + 1], deltaToken, folder }));
    return skips[0];
  }

  function servePage(res, base, skip) {
    const page = pages.get(skip);
    if (!page) return graphError(res, 400, 'syncStateNotFound');
    const body = { '@odata.context': `${base}/v1.0/$metadata#Collection(message)`, value: page.value };
    if (page.next) body['@odata.nextLink'] = pageUrl(base, page.folder, page.next);
    else body['@odata.deltaLink'] = `${base}/v1.0/me/mailFolders/${page.folder}/messages/delta?$deltatoken=${page.deltaToken}`;
    send(res, 200, body);
  }

  function issueTokens(res) {
    const access = token();
    const refresh = token();
    accessTokens.add(access);
    refreshTokens.set(refresh, true);
    issued.push(access, refresh);
    const claims = Buffer.from(JSON.stringify({ preferred_username: account, tid: 'tenant-1' })).toString('base64url');
    send(res, 200, {
      token_type: 'Bearer', scope: 'openid profile offline_access https://graph.microsoft.com/Mail.Read',
      expires_in: 3600, ext_expires_in: 3600, access_token: access, refresh_token: refresh,
      id_token: `e30.${claims}.c2ln`,
    });
  }

  async function identity(req, res, url) {
    const match = /^\/([\w.-]+)\/oauth2\/v2\.0\/(authorize|token)$/.exec(url.pathname);
    if (!match) return send(res, 404, '<h1>Not found</h1>');
    if (match[2] === 'authorize') {
      counts.authorize++;
      const q = url.searchParams;
      scopes.push(q.get('scope') ?? '');
      // A wrong application id: the platform shows its own error page and sends nobody back.
      if (q.get('client_id') !== clientId) return send(res, 400, '<h1>AADSTS700016: Application not found</h1>');
      const redirect = q.get('redirect_uri') ?? '';
      if (!/^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?\//.test(redirect)) return send(res, 400, '<h1>AADSTS50011: redirect URI mismatch</h1>');
      const back = new URL(redirect);
      back.searchParams.set('state', q.get('state') ?? '');
      if (q.get('code_challenge_method') !== 'S256' || !q.get('code_challenge') || !/offline_access/.test(q.get('scope') ?? '')) {
        back.searchParams.set('error', 'invalid_request');
      } else if (decision !== 'approve') {
        back.searchParams.set('error', decision);
        back.searchParams.set('error_description', 'The user declined.');
      } else {
        const code = token();
        codes.set(code, { clientId, redirect, challenge: q.get('code_challenge'), used: false });
        back.searchParams.set('code', code);
      }
      res.writeHead(302, { Location: back.toString(), 'Content-Length': 0 });
      return res.end();
    }
    counts.token++;
    const form = new URLSearchParams(await readBody(req));
    scopes.push(form.get('scope') ?? '');
    const fail = (error) => send(res, 400, { error, error_description: `AADSTS: ${error}` });
    if (form.has('client_secret')) return fail('invalid_client');
    if (form.get('client_id') !== clientId) return fail('unauthorized_client');
    const fault = takeFault('token');
    if (fault) return fail(fault.code);
    if (form.get('grant_type') === 'authorization_code') {
      const grant = codes.get(form.get('code') ?? '');
      if (!grant || grant.used) return fail('invalid_grant');
      grant.used = true;
      if (grant.redirect !== form.get('redirect_uri')) return fail('invalid_grant');
      if (s256(form.get('code_verifier') ?? '') !== grant.challenge) return fail('invalid_grant');
      return issueTokens(res);
    }
    if (form.get('grant_type') === 'refresh_token') {
      if (refreshError) return fail(refreshError);
      const presented = form.get('refresh_token') ?? '';
      if (!refreshTokens.get(presented)) return fail('invalid_grant');
      refreshTokens.delete(presented); // rotated: the old one is spent
      return issueTokens(res);
    }
    return fail('unsupported_grant_type');
  }

  function graph(req, res, url, base) {
    const auth = req.headers.authorization ?? '';
    if (!auth.startsWith('Bearer ') || !accessTokens.has(auth.slice(7))) {
      return graphError(res, 401, 'InvalidAuthenticationToken');
    }
    prefers.push(req.headers.prefer ?? '');
    const value = /^\/v1\.0\/me\/messages\/([^/]+)\/\$value$/.exec(url.pathname);
    const delta = /^\/v1\.0\/me\/mailFolders\/(inbox|sentitems)\/messages\/delta$/.exec(url.pathname);
    const on = value ? 'value' : delta ? 'delta' : 'other';
    counts[on]++;
    const fault = takeFault(on);
    if (fault) return graphError(res, fault.status, fault.code ?? 'Throttled', fault.headers);
    if (value) {
      const item = byId.get(decodeURIComponent(value[1]));
      if (!item || item.removed) return graphError(res, 404, 'ErrorItemNotFound');
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(item.mime) });
      return res.end(item.mime);
    }
    if (!delta) return graphError(res, 404, 'ResourceNotFound');
    const size = Math.min(largestPage, Number(/odata\.maxpagesize=(\d+)/.exec(req.headers.prefer ?? '')?.[1] ?? 10));
    const skip = url.searchParams.get('$skiptoken');
    if (skip) return servePage(res, base, skip);
    const deltaToken = url.searchParams.get('$deltatoken');
    if (deltaToken) {
      const since = deltaStates.get(deltaToken);
      if (!since) {
        res.writeHead(410, { Location: `${base}/v1.0/me/mailFolders/${delta[1]}/messages/delta`, 'Content-Type': 'application/json' });
        return res.end(JSON.stringify({ error: { code: 'SyncStateInvalid', message: 'resync' } }));
      }
      return servePage(res, base, startRound(base, delta[1], since, size));
    }
    return servePage(res, base, startRound(base, delta[1], null, size));
  }

  const server = createServer({ key: ca.key, cert: ca.cert }, (req, res) => {
    counts.total++;
    const url = new URL(req.url ?? '/', 'https://127.0.0.1');
    const base = `https://127.0.0.1:${server.address().port}`;
    const route = url.pathname.startsWith('/v1.0/') ? graph(req, res, url, base) : identity(req, res, url);
    Promise.resolve(route).catch((error) => send(res, 500, { error: { code: 'standin', message: String(error) } }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `https://127.0.0.1:${server.address().port}`;

  const introspection = createHttpServer(async (req, res) => {
    const presented = new URLSearchParams(await readBody(req)).get('token') ?? '';
    send(res, 200, !serverRefuses && accessTokens.has(presented) ? { active: 'true', username: account } : { active: 'false' });
  });
  await new Promise((resolve) => introspection.listen(0, '127.0.0.1', resolve));

  return {
    base,
    caFile: ca.caFile,
    clientId,
    account,
    counts,
    prefers,
    issued,
    scopes,
    /** Where a mail server asks whether an access token is live, and whose it is. */
    introspectionUrl: `http://127.0.0.1:${introspection.address().port}/introspect`,
    /** The mail server refuses every token from now on, however fresh. */
    refuseAtServer: () => { serverRefuses = true; },
    addMessage,
    /** Marks a message deleted in the mailbox: the next round lists it as @removed. */
    remove: (id) => { const item = byId.get(id); if (item) item.removed = true; },
    /** The user declines at the sign-in page, or another error the platform sends back. */
    decide: (what) => { decision = what; },
    /** Every refresh token is refused from now on with this error (invalid_grant by default). */
    revoke: (error = 'invalid_grant') => { refreshError = error; refreshTokens = new Map(); },
    /** Access tokens expire: the next Graph request gets 401 InvalidAuthenticationToken. */
    expireAccessTokens: () => accessTokens.clear(),
    /** Delta links stop working: 410 Gone with a Location. */
    expireDeltaState: () => deltaStates.clear(),
    /** The next `times` requests of a kind ('delta', 'value', 'token', 'any') fail like this. */
    fail: (on, status, { headers = {}, code, times = 1 } = {}) => faults.push({ on, status, headers, code, times }),
    resetCounts: () => { for (const key of Object.keys(counts)) counts[key] = 0; },
    /** Environment that points the sidecar at this stand-in. */
    env: () => ({ LARKSPIRE_MS_LOGIN_BASE: base, LARKSPIRE_MS_GRAPH_BASE: base, LARKSPIRE_CA_FILE: ca.caFile,
      NODE_EXTRA_CA_CERTS: ca.caFile }),
    close: async () => {
      for (const listening of [server, introspection]) {
        listening.closeAllConnections?.();
        await new Promise((resolve) => listening.close(resolve));
      }
      ca.dispose();
    },
  };
}
