// The console's pages, chosen by the address' fragment (#/alerts, #/alert/<id>, ...), so that
// the service serves one page and the browser keeps the history.

import { ApiError, session, signOut } from './api.js';
import { h, message } from './dom.js';
import { showAlert } from './page_alert.js';
import { showAlertForm } from './page_alert_form.js';
import { showAlerts } from './page_alerts.js';
import { showErrors } from './page_errors.js';
import { showSignIn } from './page_sign_in.js';
import { showTargets } from './page_targets.js';

const view = document.getElementById('view');

// Each page renders into a container of its own: a page still loading when another is chosen
// renders into its detached container, never over the newer page.
const PAGES = [
  [/^#\/alerts$/, (page) => showAlerts(page)],
  [/^#\/alerts\/new$/, (page) => showAlertForm(page, null)],
  [/^#\/alert\/([^/]+)\/edit$/, (page, id) => showAlertForm(page, id)],
  [/^#\/alert\/([^/]+)$/, (page, id) => showAlert(page, id)],
  [/^#\/targets$/, (page) => showTargets(page)],
  [/^#\/errors$/, (page) => showErrors(page)],
];

function showChrome(signedIn) {
  document.getElementById('nav').hidden = !signedIn;
  document.getElementById('sign-out').hidden = !signedIn;
  const current = session();
  document.getElementById('scope').textContent = signedIn
    ? `${current.universe ? `${current.universe} / ` : ''}${current.project}` : '';
}

async function route() {
  // A link may carry the project after "?"; it only fills in the sign-in form.
  const hash = (location.hash || '#/alerts').split('?')[0];
  const signedIn = session() !== null;
  showChrome(signedIn);
  const container = h('div', {});
  view.replaceChildren(container);
  if (!signedIn || hash === '#/sign-in') {
    showSignIn(container, hash === '#/sign-in' ? '#/alerts' : hash, () => route());
    return;
  }
  const page = PAGES.find(([pattern]) => pattern.test(hash));
  try {
    if (!page) {
      location.hash = '#/alerts';
      return;
    }
    const [pattern, show] = page;
    await show(container, ...pattern.exec(hash).slice(1).map(decodeURIComponent));
  } catch (error) {
    container.replaceChildren(
      message('error', error instanceof ApiError ? error.message : String(error)));
  }
  view.focus();
}

document.getElementById('sign-out').addEventListener('click', () => {
  signOut();
  location.hash = '#/sign-in';
  route();
});
window.addEventListener('hashchange', route);
// A link from a notification may carry the project to sign in to: #/alert/<id>?project=...
if (!session() && location.hash.includes('?')) {
  document.body.dataset.presetProject =
    new URLSearchParams(location.hash.split('?')[1]).get('project') || '';
  location.hash = location.hash.split('?')[0];
}
route();
