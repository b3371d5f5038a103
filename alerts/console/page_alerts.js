// The project's alerts with their state, latest evaluation and last 24 hours: one request to
// alerts_status per page of alerts.

import { call } from './api.js';
import { drawBuckets } from './charts.js';
import { h, level, table, time } from './dom.js';

function latest(evaluation) {
  if (!evaluation) {
    return h('span', { className: 'muted' }, 'never evaluated');
  }
  return h('span', {}, time(evaluation.evaluated_at), ' ',
    `${evaluation.critical_group_count} critical, ${evaluation.warning_group_count} warning`,
    evaluation.error ? h('div', { className: 'level-failed' }, evaluation.error) : null);
}

function row(status, canvases) {
  const canvas = h('canvas', {
    className: 'spark', width: 240, height: 48, role: 'img',
    'aria-label': `Last 24 hours of ${status.name}`, 'data-alert': status.id,
  });
  canvases.push([canvas, status.last_24_hours.buckets]);
  return h('tr', { 'data-alert': status.id },
    h('td', {}, h('a', { href: `#/alert/${encodeURIComponent(status.id)}` }, status.name)),
    h('td', { className: 'hide-narrow' }, status.enabled ? 'yes' : 'no'),
    h('td', { className: 'hide-narrow' }, status.mute_until ? time(status.mute_until) : 'no'),
    h('td', { className: status.firing ? 'level-critical' : '' }, status.firing ? 'firing' : 'no'),
    h('td', {}, level(status.latest_evaluation), ' ', latest(status.latest_evaluation)),
    h('td', {}, canvas));
}

export async function showAlerts(view, pageToken = null) {
  const page = await call('GET', 'alerts_status', { query: { limit: 50, page_token: pageToken } });
  const canvases = [];
  const rows = page.values.map((status) => row(status, canvases));
  const more = page.values.length > 0 && page.next_page_token;
  view.replaceChildren(
    h('h1', {}, 'Alerts'),
    h('div', { className: 'actions' }, h('a', { href: '#/alerts/new' }, 'Create an alert')),
    rows.length ? table('The latest evaluation and the last 24 hours of each alert',
      ['Name', 'Enabled', 'Muted until', 'Firing', 'Latest evaluation', 'Last 24 hours'], rows)
      : h('p', { className: 'muted' }, 'No alerts yet.'),
    more ? h('button', { type: 'button', onclick: () => showAlerts(view, page.next_page_token) },
      'Next page') : null);
  for (const [canvas, buckets] of canvases) {
    drawBuckets(canvas, buckets, { small: true });
  }
}
