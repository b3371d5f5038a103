// Sign-in: where the query server is, the session token it issued, and the universe and
// project to act in. Kept in this tab's session storage only; the token is checked by asking
// the API for the project's alerts.

import { call, signIn, signOut } from './api.js';
import { field, h, message } from './dom.js';

export function showSignIn(view, next, done) {
  const location = h('input', { type: 'url', required: true, placeholder: 'http://127.0.0.1:6457/' });
  const token = h('input', { type: 'password', required: true, autocomplete: 'off' });
  const universe = h('input', { type: 'text', placeholder: 'your own when empty' });
  const project = h('input', { type: 'text', required: true, value: document.body.dataset.presetProject || '' });
  const status = h('div', { className: 'form-error', role: 'alert' });
  const form = h('form', { className: 'stack', 'aria-labelledby': 'sign-in-title' },
    field('Query server location', 'location', location),
    field('Session token', 'token', token),
    field('Universe', 'universe', universe),
    field('Project', 'project', project),
    status,
    h('div', {}, h('button', { type: 'submit', className: 'primary' }, 'Sign in')));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    signIn({
      location: location.value.trim(), token: token.value, universe: universe.value.trim(),
      project: project.value.trim(),
    });
    try {
      await call('GET', 'alerts', { query: { limit: 1 } });
    } catch (error) {
      signOut();
      status.replaceChildren(message('error', error.message));
      return;
    }
    window.location.hash = next;
    done();
  });
  view.replaceChildren(h('h1', { id: 'sign-in-title' }, 'Sign in'), form);
  location.focus();
}
