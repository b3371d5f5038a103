// Every data call of the console goes through the service's API with the caller's token and
// query server, so the console shows exactly what the caller may see. The session lives in
// this tab's session storage only: never in an address, a cookie or a log.

const SESSION_KEY = 'zanvil-alerts-console-session';

export class ApiError extends Error {
  constructor(status, message, code) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

export function session() {
  const stored = sessionStorage.getItem(SESSION_KEY);
  return stored ? JSON.parse(stored) : null;
}

export function signIn(values) {
  sessionStorage.setItem(SESSION_KEY, JSON.stringify(values));
}

export function signOut() {
  sessionStorage.removeItem(SESSION_KEY);
}

// The API's root: the console is served at <prefix>/console/.
const apiRoot = new URL('../', document.baseURI);

export async function call(method, path, { query = {}, body } = {}) {
  const current = session();
  if (!current) {
    throw new ApiError(401, 'Not signed in', 0);
  }
  const url = new URL(path, apiRoot);
  if (current.universe) {
    url.searchParams.set('universe', current.universe);
  }
  url.searchParams.set('project', current.project);
  for (const [name, value] of Object.entries(query)) {
    if (value !== undefined && value !== null && value !== '') {
      url.searchParams.set(name, String(value));
    }
  }
  const headers = { 'X-Ombrex-Token': current.token, 'X-Ombrex-Location': current.location };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
  }
  const response = await fetch(url, {
    method, headers, cache: 'no-store', credentials: 'omit', referrerPolicy: 'no-referrer',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  if (!response.ok) {
    const error = json && json.error;
    throw new ApiError(response.status, error ? error.message : text.trim(), error ? error.code : 0);
  }
  return json;
}

// Every item of a paged list, following next_page_token.
export async function listAll(path, query = {}) {
  const items = [];
  let token = null;
  do {
    const page = await call('GET', path, { query: { ...query, page_token: token } });
    items.push(...page.values);
    token = page.values.length > 0 ? page.next_page_token : null;
  } while (token);
  return items;
}
