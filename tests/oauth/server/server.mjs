// OAuth 2.0 authorization server for Rook's loopback tests, built on oidc-provider.
//
//   node server.mjs <state-dir>
//
// Reads <state-dir>/server.key, server.crt (TLS) and config.json, listens on a free port of
// 127.0.0.1 over HTTPS (the issuer is https://127.0.0.1:<port>), writes the port to <state-dir>/port once it accepts connections and
// appends one JSON line per event to <state-dir>/events.log. Events name grants, polls, slow
// downs, introspections and revocations; they never carry a token, code or verifier.
//
// Beyond what oidc-provider does itself:
// - a login form that checks the password of the account, and a consent form;
// - the device authorization response announces `interval`, and a poll that comes sooner than
//   the interval is answered with slow_down, which adds 5 s to the interval (RFC 8628 3.5);
//   with "slowDownFirstPoll" the first poll of every device code gets slow_down too, as a busy
//   server would answer;
// - POST /test/revoke-account?account=NAME revokes every grant of the account, as a user does
//   in the provider's account page.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import querystring from 'node:querystring';

import Provider from 'oidc-provider';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node server.mjs <state-dir>');
  process.exit(2);
}
const config = JSON.parse(fs.readFileSync(path.join(dir, 'config.json'), 'utf8'));
const eventsFile = path.join(dir, 'events.log');

function logEvent(kind, fields = {}) {
  fs.appendFileSync(eventsFile, `${JSON.stringify({ t: Date.now() / 1000, kind, ...fields })}\n`);
}

// Grants per account, for the revocation the tests ask for.
const grantsOfAccount = new Map();
function rememberGrant(accountId, grantId) {
  if (!accountId || !grantId) return;
  if (!grantsOfAccount.has(accountId)) grantsOfAccount.set(accountId, new Set());
  grantsOfAccount.get(accountId).add(grantId);
}

const nativeGrantTypes = ['authorization_code', 'refresh_token', 'urn:ietf:params:oauth:grant-type:device_code'];
const clients = config.clients.map((c) => ({
  client_id: c.id,
  application_type: 'native',
  token_endpoint_auth_method: c.secret ? 'client_secret_post' : 'none',
  ...(c.secret ? { client_secret: c.secret } : {}),
  grant_types: nativeGrantTypes,
  response_types: ['code'],
  redirect_uris: ['http://127.0.0.1/'],
}));
clients.push({
  client_id: config.introspector.id,
  client_secret: config.introspector.secret,
  token_endpoint_auth_method: 'client_secret_basic',
  grant_types: [],
  response_types: [],
  redirect_uris: [],
});
const accessTokenTtl = new Map(config.clients.map((c) => [c.id, c.accessTokenTtl || 3600]));

// The issuer names the port, so the port is taken before the provider is made.
const server = https.createServer({
  key: fs.readFileSync(path.join(dir, 'server.key')),
  cert: fs.readFileSync(path.join(dir, 'server.crt')),
});
await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
const { port } = server.address();

const provider = new Provider(`https://127.0.0.1:${port}`, {
  clients,
  scopes: ['offline_access', ...config.scopes],
  findAccount(ctx, id) {
    if (!Object.hasOwn(config.accounts, id)) return undefined;
    return { accountId: id, claims: () => ({ sub: id }) };
  },
  features: {
    devInteractions: { enabled: false },
    deviceFlow: { enabled: true },
    introspection: { enabled: true },
    revocation: { enabled: true },
    resourceIndicators: { enabled: false },
  },
  pkce: { required: () => true },
  ttl: {
    AccessToken: (ctx, token, client) => accessTokenTtl.get(client.clientId) || 3600,
    AuthorizationCode: 120,
    DeviceCode: 600,
    Grant: 86400,
    Interaction: 600,
    RefreshToken: 86400,
    Session: 86400,
  },
  // Refresh tokens for every native client that asks for offline_access, also without the
  // consent prompt a plain OAuth 2.0 request does not send.
  issueRefreshToken: async (ctx, client, code) => client.grantTypeAllowed('refresh_token')
    && code.scopes.has('offline_access'),
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  cookies: { keys: [config.cookieKey] },
  renderError(ctx, out) {
    ctx.type = 'html';
    ctx.body = `<!DOCTYPE html><title>Error</title><h1>${htmlEscape(out.error)}</h1>
<p>${htmlEscape(out.error_description || '')}</p>`;
  },
});

function htmlEscape(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function page(title, body) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${htmlEscape(title)}</title></head>
<body><h1>${htmlEscape(title)}</h1>${body}</body></html>`;
}

async function readForm(ctx) {
  const chunks = [];
  let size = 0;
  for await (const chunk of ctx.req) {
    size += chunk.length;
    if (size > 16384) ctx.throw(413, 'form too large');
    chunks.push(chunk);
  }
  const text = Buffer.concat(chunks).toString('utf8');
  // oidc-provider reads an already consumed body from here.
  ctx.req.body = text;
  return querystring.parse(text);
}

// Login and consent, the part of the browser step that the provider's own pages do.
async function interactions(ctx, next) {
  const match = /^\/interaction\/([^/]+)(\/login|\/confirm)?$/.exec(ctx.path);
  if (!match) return next();
  const details = await provider.interactionDetails(ctx.req, ctx.res);
  const { uid, prompt, params } = details;
  if (ctx.method === 'GET' && !match[2]) {
    ctx.type = 'html';
    if (prompt.name === 'login') {
      ctx.body = page('Sign in', `<form method="post" action="/interaction/${uid}/login">
<input type="text" name="login"><input type="password" name="password">
<button type="submit">Sign in</button></form>`);
    } else {
      ctx.body = page('Authorize', `<p>${htmlEscape(params.client_id)} asks for: ${htmlEscape(params.scope)}</p>
<form method="post" action="/interaction/${uid}/confirm"><button type="submit">Allow</button></form>`);
    }
    return undefined;
  }
  if (ctx.method === 'POST' && match[2] === '/login') {
    const form = await readForm(ctx);
    const account = String(form.login || '');
    if (!Object.hasOwn(config.accounts, account) || config.accounts[account] !== form.password) {
      logEvent('login_refused', { account });
      ctx.type = 'html';
      ctx.body = page('Sign in', `<p class="error">Wrong user name or password.</p>
<form method="post" action="/interaction/${uid}/login">
<input type="text" name="login"><input type="password" name="password">
<button type="submit">Sign in</button></form>`);
      return undefined;
    }
    logEvent('login', { account });
    return provider.interactionFinished(ctx.req, ctx.res, { login: { accountId: account } },
      { mergeWithLastSubmission: false });
  }
  if (ctx.method === 'POST' && match[2] === '/confirm') {
    await readForm(ctx);
    const grant = details.grantId ? await provider.Grant.find(details.grantId)
      : new provider.Grant({ accountId: details.session.accountId, clientId: params.client_id });
    if (prompt.details.missingOIDCScope) grant.addOIDCScope(prompt.details.missingOIDCScope.join(' '));
    if (prompt.details.missingOIDCClaims) grant.addOIDCClaims(prompt.details.missingOIDCClaims);
    const grantId = await grant.save();
    rememberGrant(details.session.accountId, grantId);
    return provider.interactionFinished(ctx.req, ctx.res, { consent: { grantId } },
      { mergeWithLastSubmission: true });
  }
  return next();
}

// Device polls: the interval each device code was given, and when it last polled; the user
// code names a device code in the event log (the device code itself stays out of it).
const polls = new Map();
const userCodes = new Map();
const deviceInterval = config.deviceInterval || 5;

async function devicePolling(ctx, next) {
  if (ctx.method === 'POST' && ctx.path === '/device/auth') {
    await next();
    if (ctx.status === 200 && ctx.body && typeof ctx.body === 'object') {
      ctx.body = { ...ctx.body, interval: deviceInterval };
      userCodes.set(ctx.body.device_code, ctx.body.user_code);
    }
    return;
  }
  if (ctx.method === 'POST' && ctx.path === '/token' && ctx.is('application/x-www-form-urlencoded')) {
    const form = await readForm(ctx);
    if (form.grant_type === 'urn:ietf:params:oauth:grant-type:device_code' && form.device_code) {
      const now = Date.now() / 1000;
      const seen = polls.get(form.device_code);
      let slowDown = false;
      if (!seen) {
        polls.set(form.device_code, { last: now, interval: deviceInterval });
        slowDown = Boolean(config.slowDownFirstPoll);
      } else {
        // A little slack for timer granularity on both sides.
        slowDown = now - seen.last < seen.interval - 0.2;
        seen.last = now;
      }
      const entry = polls.get(form.device_code);
      if (slowDown) {
        entry.interval += 5;
        logEvent('device_poll', {
          outcome: 'slow_down', interval: entry.interval, user_code: userCodes.get(form.device_code),
        });
        ctx.status = 400;
        ctx.set('Cache-Control', 'no-store');
        ctx.body = { error: 'slow_down', error_description: 'polling too fast' };
        return;
      }
      logEvent('device_poll', {
        outcome: 'polled', interval: entry.interval, user_code: userCodes.get(form.device_code),
      });
    }
  }
  await next();
}

async function testControl(ctx, next) {
  if (ctx.method === 'POST' && ctx.path === '/test/revoke-account') {
    const account = String(ctx.query.account || '');
    let revoked = 0;
    for (const grantId of grantsOfAccount.get(account) || []) {
      const grant = await provider.Grant.find(grantId);
      if (grant) {
        await grant.destroy();
        revoked += 1;
      }
      for (const model of [provider.AccessToken, provider.RefreshToken, provider.AuthorizationCode]) {
        await model.adapter.revokeByGrantId(grantId);
      }
    }
    grantsOfAccount.delete(account);
    logEvent('account_revoked', { account, grants: revoked });
    ctx.body = { revoked };
    return undefined;
  }
  return next();
}

provider.use(testControl);
provider.use(devicePolling);
provider.use(interactions);

provider.on('grant.success', (ctx) => {
  logEvent('grant', { grant_type: ctx.oidc.params.grant_type, client: ctx.oidc.client?.clientId });
  const token = ctx.oidc.entities.AccessToken;
  if (token) rememberGrant(token.accountId, token.grantId);
});
provider.on('grant.error', (ctx, error) => {
  logEvent('grant_error', {
    grant_type: ctx.oidc.params?.grant_type, client: ctx.oidc.client?.clientId, error: error.error,
    description: error.error_description, detail: error.error_detail,
  });
});
provider.on('introspection.error', (ctx, error) => logEvent('introspection_error', { error: error.error }));
provider.on('revocation.error', (ctx, error) => logEvent('revocation_error', { error: error.error }));
provider.on('server_error', (ctx, error) => logEvent('server_error', { message: String(error) }));
provider.on('authorization.error', (ctx, error) => {
  logEvent('authorization_error', { error: error.error, description: error.error_description });
});
provider.on('authorization.success', () => logEvent('authorization'));
provider.on('device_authorization.success', () => logEvent('device_authorization'));
provider.on('refresh_token.destroyed', () => logEvent('refresh_token_revoked'));
provider.on('access_token.destroyed', () => logEvent('access_token_revoked'));

// The introspection answers Dovecot gets: whether the token was active, never the token.
provider.use(async (ctx, next) => {
  await next();
  if (ctx.path === '/token/introspection' && ctx.status === 200 && ctx.body && typeof ctx.body === 'object') {
    logEvent('introspection', { active: ctx.body.active === true, sub: ctx.body.sub });
  }
  if (ctx.path === '/token/revocation') logEvent('revocation', { status: ctx.status });
});

server.on('request', provider.callback());
fs.writeFileSync(path.join(dir, 'port.new'), `${port}\n`);
fs.renameSync(path.join(dir, 'port.new'), path.join(dir, 'port'));
const stop = () => server.close(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
