// Create or edit an alert. Preview asks the service what the definition would find now,
// storing nothing; the API's validation errors are shown beside the field they name.

import { call, listAll } from './api.js';
import { field, h, level, message, showFieldError } from './dom.js';

const EXAMPLE_QUERY = '{"group": ["error.type"], "fold": {"error.type": [["count"]]}}';

function triggerRow(trigger = {}) {
  const aggregation = trigger.aggregation || { column: '', index: 0 };
  const row = h('fieldset', { className: 'trigger' },
    h('legend', {}, 'Trigger'),
    field('Column', 'column', h('input', { type: 'text', required: true, value: aggregation.column })),
    field('Index', 'index', h('input', { type: 'number', min: 0, step: 1, value: aggregation.index })),
    field('Comparison', 'comparison_operator', h('select', {},
      h('option', { value: 'ge', selected: trigger.comparison_operator !== 'le' }, 'ge (at least)'),
      h('option', { value: 'le', selected: trigger.comparison_operator === 'le' }, 'le (at most)'))),
    field('Warning threshold', 'warning_threshold',
      h('input', { type: 'number', step: 'any', value: trigger.warning_threshold ?? 10 })),
    field('Critical threshold', 'critical_threshold',
      h('input', { type: 'number', step: 'any', value: trigger.critical_threshold ?? 100 })),
    h('button', { type: 'button', onclick: () => row.remove() }, 'Remove trigger'));
  // Several triggers share the field names; their errors go to the list as a whole.
  for (const error of row.querySelectorAll('.field-error')) {
    error.removeAttribute('data-field');
  }
  return row;
}

function readTrigger(row) {
  const value = (name) => row.querySelector(`[name="${name}"]`).value;
  return {
    aggregation: { column: value('column'), index: Number(value('index')) },
    comparison_operator: value('comparison_operator'),
    warning_threshold: Number(value('warning_threshold')),
    critical_threshold: Number(value('critical_threshold')),
  };
}

function previewResult(evaluation) {
  return h('div', { id: 'preview-result', role: 'status' },
    h('p', {}, 'Now: ', level(evaluation), ` ${evaluation.critical_group_count} critical and ` +
      `${evaluation.warning_group_count} warning groups`),
    evaluation.error ? message('error', evaluation.error) : null,
    h('pre', {}, evaluation.example_groups));
}

export async function showAlertForm(view, alertId) {
  const [alert, targets] = await Promise.all([
    alertId ? call('GET', `alerts/${encodeURIComponent(alertId)}`) : null,
    listAll('targets'),
  ]);
  const current = alert || {
    name: '', enabled: true, query: EXAMPLE_QUERY, query_period: 3600,
    min_notification_interval: 600, mute_until: 0, targets: [],
    triggers: [{ aggregation: { column: 'error.type', index: 0 }, comparison_operator: 'ge',
      warning_threshold: 10, critical_threshold: 100 }],
  };
  const name = h('input', { type: 'text', required: true, value: current.name });
  const enabled = h('input', { type: 'checkbox', checked: current.enabled });
  const query = h('textarea', { required: true, spellcheck: 'false' }, current.query);
  const period = h('input', { type: 'number', step: 'any', value: current.query_period });
  const interval = h('input', { type: 'number', step: 'any', value: current.min_notification_interval });
  const mute = h('input', { type: 'number', step: 'any', value: current.mute_until });
  const triggers = h('div', { id: 'triggers' }, current.triggers.map(triggerRow));
  const targetBoxes = targets.map((target) => h('label', {},
    h('input', { type: 'checkbox', value: target.id, checked: current.targets.includes(target.id) }),
    ` ${target.name}`));
  const targetList = h('div', { role: 'group', 'aria-label': 'Targets' }, targetBoxes);
  const preview = h('div', { id: 'preview' });
  const formError = h('div', { className: 'form-error field-error', role: 'alert' });
  const form = h('form', { className: 'stack', novalidate: true },
    field('Name', 'name', name),
    h('div', { className: 'field' }, h('label', {}, enabled, ' Enabled')),
    field('Query', 'query', query, 'The query server\'s aggregation request, as JSON.'),
    field('Query period (seconds)', 'query_period', period),
    field('Minimum notification interval (seconds)', 'min_notification_interval', interval),
    field('Muted until (epoch seconds, 0 when not muted)', 'mute_until', mute),
    h('div', { className: 'field' }, h('span', {}, 'Triggers'), triggers,
      h('span', { className: 'field-error', 'data-field': 'triggers' }),
      h('button', { type: 'button', onclick: () => triggers.append(triggerRow()) }, 'Add trigger')),
    h('div', { className: 'field' }, h('span', {}, 'Targets'), targetList,
      h('span', { className: 'field-error', 'data-field': 'targets' })),
    formError,
    h('div', { className: 'actions' },
      h('button', { type: 'button', id: 'preview-button', onclick: () => runPreview() }, 'Preview'),
      h('button', { type: 'submit', className: 'primary' }, alertId ? 'Save' : 'Create')),
    preview);
  enabled.id = 'field-enabled';

  const body = () => ({
    name: name.value, enabled: enabled.checked, query: query.value,
    query_period: Number(period.value), min_notification_interval: Number(interval.value),
    mute_until: Number(mute.value),
    triggers: [...triggers.querySelectorAll('.trigger')].map(readTrigger),
    targets: [...targetList.querySelectorAll('input:checked')].map((box) => box.value),
  });
  async function runPreview() {
    preview.replaceChildren(h('p', { className: 'muted' }, 'Asking the query server…'));
    try {
      preview.replaceChildren(previewResult(await call('POST', 'alerts/preview', { body: body() })));
    } catch (error) {
      preview.replaceChildren();
      showFieldError(form, error);
    }
  }
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    try {
      const saved = alertId
        ? await call('PUT', `alerts/${encodeURIComponent(alertId)}`, { body: body() })
        : await call('POST', 'alerts', { body: body() });
      location.hash = `#/alert/${encodeURIComponent(saved.id)}`;
    } catch (error) {
      showFieldError(form, error).focus?.();
    }
  });
  view.replaceChildren(h('h1', {}, alertId ? `Edit ${current.name}` : 'Create an alert'), form);
  name.focus();
}
