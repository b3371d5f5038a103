// The project's error log: failed evaluations and deliveries, newest first; the switch adds
// the last errors of deliveries that are still being retried.

import { call } from './api.js';
import { h, table, time } from './dom.js';

export async function showErrors(view, includeTransient = false) {
  const log = await call('GET', 'error_log', { query: { include_transient: includeTransient, limit: 200 } });
  const toggle = h('input', { type: 'checkbox', id: 'include-transient', checked: includeTransient,
    onchange: () => showErrors(view, toggle.checked) });
  view.replaceChildren(
    h('h1', {}, 'Error log'),
    h('div', { className: 'actions' },
      h('label', { for: 'include-transient' }, toggle, ' Include errors of deliveries still being retried')),
    log.values.length ? table('Errors, newest first', ['Time', 'Alert', 'Target', 'Error'],
      log.values.map((entry) => h('tr', { className: entry.transient ? 'transient' : '' },
        h('td', {}, time(entry.timestamp)),
        h('td', {}, entry.alert_id
          ? h('a', { href: `#/alert/${encodeURIComponent(entry.alert_id)}` }, entry.alert_id) : ''),
        h('td', {}, entry.target_id || 'evaluation'),
        h('td', {}, entry.message, entry.transient ? ' (still retrying)' : ''))))
      : h('p', { className: 'muted' }, 'No errors.'));
  view.querySelector('#include-transient').focus();
}
