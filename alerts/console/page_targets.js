// Targets: the project's notification targets, created and edited here (with the recovery
// opt-in), and a test notification through a target's workflow with its outcome.

import { call, listAll } from './api.js';
import { field, h, message, showFieldError, table } from './dom.js';

function targetForm(view, target) {
  const name = h('input', { type: 'text', required: true, value: target ? target.name : '' });
  const workflow = h('input', { type: 'text', required: true,
    value: target ? target.workflow1.workflow_name : '' });
  const recovery = h('input', { type: 'checkbox', id: 'field-notify_on_recovery',
    checked: target ? target.notify_on_recovery : false });
  const form = h('form', { className: 'stack', 'aria-label': target ? 'Edit target' : 'New target' },
    field('Name', 'name', name),
    field('Workflow watcher', 'workflow1', workflow),
    h('div', { className: 'field' }, h('label', {}, recovery, ' Also notify when an alert recovers')),
    h('div', { className: 'form-error field-error', role: 'alert' }),
    h('div', { className: 'actions' },
      h('button', { type: 'submit', className: 'primary' }, target ? 'Save target' : 'Create target')));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = { name: name.value, target_type: 'workflow1',
      workflow1: { workflow_name: workflow.value }, notify_on_recovery: recovery.checked };
    try {
      if (target) {
        await call('PUT', `targets/${encodeURIComponent(target.id)}`, { body });
      } else {
        await call('POST', 'targets', { body });
      }
      await showTargets(view);
    } catch (error) {
      showFieldError(form, error);
    }
  });
  return form;
}

function row(view, target, editor) {
  const outcome = h('span', { role: 'status', 'data-test-outcome': target.id });
  const test = async () => {
    outcome.replaceChildren('Running the workflow…');
    try {
      const result = await call('POST', `targets/${encodeURIComponent(target.id)}/test`);
      outcome.replaceChildren(result.ok ? message('ok', 'Test notification delivered')
        : message('error', `Test notification failed: ${result.error}`));
    } catch (error) {
      outcome.replaceChildren(message('error', error.message));
    }
  };
  return h('tr', { 'data-target': target.id },
    h('td', {}, target.name),
    h('td', {}, target.workflow1.workflow_name),
    h('td', {}, target.notify_on_recovery ? 'yes' : 'no'),
    h('td', {},
      h('button', { type: 'button', onclick: () => editor.replaceChildren(targetForm(view, target)) },
        'Edit'), ' ',
      h('button', { type: 'button', onclick: test }, 'Send a test notification'), ' ', outcome));
}

export async function showTargets(view) {
  const targets = await listAll('targets');
  const editor = h('div', {}, targetForm(view, null));
  view.replaceChildren(
    h('h1', {}, 'Targets'),
    targets.length ? table('Where notifications go', ['Name', 'Workflow', 'Recoveries', ''],
      targets.map((target) => row(view, target, editor)))
      : h('p', { className: 'muted' }, 'No targets yet.'),
    h('h2', {}, 'Create or edit a target'), editor);
}
