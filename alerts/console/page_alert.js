// One alert: its configuration, the most important evaluation per bucket over 1 hour, 24 hours
// or 7 days, its recent evaluations with their example groups, and its notifications with each
// target's delivery outcome.

import { call } from './api.js';
import { drawBuckets } from './charts.js';
import { h, level, table, time } from './dom.js';

const RANGES = [
  { label: '1 hour', span: 3600, period: 120 },
  { label: '24 hours', span: 86400, period: 1800 },
  { label: '7 days', span: 7 * 86400, period: 3 * 3600 },
];

function configuration(alert) {
  const triggers = alert.triggers.map((trigger) =>
    `${trigger.aggregation.column}[${trigger.aggregation.index}] ${trigger.comparison_operator} ` +
    `warning ${trigger.warning_threshold}, critical ${trigger.critical_threshold}`);
  const rows = [
    ['Enabled', alert.enabled ? 'yes' : 'no'],
    ['Query period', `${alert.query_period} s`],
    ['Minimum notification interval', `${alert.min_notification_interval} s`],
    ['Muted until', alert.mute_until ? time(alert.mute_until) : 'no'],
    ['Triggers', triggers.join('; ')],
    ['Targets', alert.targets.join(', ') || 'none'],
    ['Query', h('pre', {}, alert.query)],
  ];
  return h('dl', {}, rows.map(([name, value]) => [h('dt', {}, name), h('dd', {}, value)]));
}

async function drawHistory(holder, alertId, range) {
  const end = Math.ceil(Date.now() / 1000 / range.period) * range.period;
  const summary = await call('GET', 'aggregations/most_important_evaluation_per_bucket', {
    query: { alert_id: alertId, start_time: end - range.span, end_time: end, period: range.period },
  });
  const canvas = h('canvas', { role: 'img', id: 'history-chart',
    'aria-label': `Most important evaluation per bucket over the last ${range.label}` });
  holder.replaceChildren(h('div', { className: 'chart' }, canvas));
  drawBuckets(canvas, summary.buckets);
}

function examples(evaluation) {
  let groups = [];
  try {
    groups = JSON.parse(evaluation.example_groups);
  } catch {
    groups = [];
  }
  return groups.map((group) => h('div', {}, `${group.key}: `,
    group.triggers.map((t) => `${t.value} (${t.level})`).join(', ')));
}

async function evaluations(alertId) {
  const now = Date.now() / 1000;
  const page = await call('GET', 'alert_evaluations', {
    query: { alert_id: alertId, evaluation_start: now - 3600, evaluation_end: now + 60, limit: 500 },
  });
  const recent = page.values.slice(-20).reverse();
  return table('The last 20 evaluations of the last hour, newest first',
    ['Evaluated', 'Level', 'Groups', 'Examples'],
    recent.map((e) => h('tr', {}, h('td', {}, time(e.evaluated_at)), h('td', {}, level(e)),
      h('td', {}, `${e.critical_group_count} critical, ${e.warning_group_count} warning`,
        e.error ? h('div', { className: 'level-failed' }, e.error) : null),
      h('td', {}, examples(e)))));
}

function deliveryRows(notification) {
  const pending = notification.pending_notification_targets.map((d) => h('div', {},
    `${d.target_id}: pending`, d.last_error_message ? ` (last error: ${d.last_error_message})` : ''));
  const completed = notification.completed_notification_targets.map((d) => h('div', {},
    `${d.target_id}: `, d.error_message
      ? h('span', { className: 'level-failed' }, `failed: ${d.error_message}`)
      : h('span', { className: 'level-ok' }, 'delivered'), ' ', time(d.completed_at)));
  return [...pending, ...completed];
}

async function notifications(alertId) {
  const now = Date.now() / 1000;
  const page = await call('GET', 'notifications', {
    query: { alert_id: alertId, start_time: now - 7 * 86400, end_time: now + 60, limit: 10 },
  });
  const full = await Promise.all(page.values.map((n) => call('GET', `notifications/${n.uuid}`)));
  return table('The last 10 notifications of the last 7 days, newest first',
    ['Created', 'Kind', 'State', 'Deliveries'],
    full.map((n) => h('tr', {}, h('td', {}, time(n.created_at)), h('td', {}, n.kind),
      h('td', {}, n.state), h('td', {}, deliveryRows(n)))));
}

export async function showAlert(view, alertId) {
  const alert = await call('GET', `alerts/${encodeURIComponent(alertId)}`);
  const holder = h('div', {});
  const buttons = RANGES.map((range) => h('button', {
    type: 'button', 'aria-pressed': range.period === 1800 ? 'true' : 'false',
    onclick: async (event) => {
      for (const button of buttons) {
        button.setAttribute('aria-pressed', button === event.currentTarget ? 'true' : 'false');
      }
      await drawHistory(holder, alertId, range);
    },
  }, range.label));
  const [evaluationTable, notificationTable] =
    await Promise.all([evaluations(alertId), notifications(alertId)]);
  view.replaceChildren(
    h('h1', {}, alert.name),
    h('div', { className: 'actions' },
      h('a', { href: `#/alert/${encodeURIComponent(alertId)}/edit` }, 'Edit'),
      h('a', { href: '#/alerts' }, 'All alerts')),
    configuration(alert),
    h('h2', {}, 'History'),
    h('div', { className: 'actions', role: 'group', 'aria-label': 'Range' }, buttons),
    holder,
    h('h2', {}, 'Recent evaluations'), evaluationTable,
    h('h2', {}, 'Notifications'), notificationTable);
  await drawHistory(holder, alertId, RANGES[1]);
}
