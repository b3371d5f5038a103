// Small helpers that build the pages from elements and text nodes only, so that nothing the
// API answers is ever read as markup.

export function h(tag, props = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) {
      continue;
    }
    if (name.startsWith('on')) {
      element.addEventListener(name.slice(2), value);
    } else if (name === 'className') {
      element.className = value;
    } else {
      element.setAttribute(name, value === true ? '' : String(value));
    }
  }
  for (const child of children.flat()) {
    if (child !== undefined && child !== null && child !== false) {
      element.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
  }
  return element;
}

// A time in the browser's zone, with UTC on hover.
export function time(epochSeconds) {
  if (!epochSeconds) {
    return h('span', { className: 'muted' }, '—');
  }
  const date = new Date(epochSeconds * 1000);
  return h('time', { datetime: date.toISOString(), title: date.toUTCString() },
    date.toLocaleString());
}

// The level an evaluation reached: failed, critical, warning or ok.
export function levelOf(evaluation) {
  if (evaluation.error) {
    return 'failed';
  }
  if (evaluation.critical_trigger_count > 0) {
    return 'critical';
  }
  if (evaluation.warning_trigger_count > 0) {
    return 'warning';
  }
  return 'ok';
}

export function level(evaluation) {
  if (!evaluation) {
    return h('span', { className: 'muted' }, 'never evaluated');
  }
  const name = levelOf(evaluation);
  return h('span', { className: `level-${name}` }, name);
}

export function message(kind, text) {
  return h('p', { className: `message ${kind}`, role: kind === 'error' ? 'alert' : 'status' },
    text);
}

export function table(caption, headings, rows) {
  return h('div', { className: 'table-wrap' },
    h('table', {},
      h('caption', { className: 'muted' }, caption),
      h('thead', {}, h('tr', {}, headings.map((text) => h('th', { scope: 'col' }, text)))),
      h('tbody', {}, rows)));
}

// A labelled form control with the place for its error beside it; `name` is the member of the
// request body it fills, which is what the API's error messages name.
export function field(label, name, control, hint) {
  const id = `field-${name}`;
  control.id = id;
  control.name = name;
  const error = h('span', { className: 'field-error', id: `${id}-error`, 'data-field': name });
  control.setAttribute('aria-describedby', `${id}-error`);
  return h('div', { className: 'field' }, h('label', { for: id }, label), control,
    hint ? h('span', { className: 'muted' }, hint) : null, error);
}

// Shows an API error beside the field its message names ("invalid argument <name> value ..."
// or "<name> not found"), else at the top of the form. Returns the element that shows it.
export function showFieldError(form, error) {
  for (const element of form.querySelectorAll('.field-error')) {
    element.textContent = '';
  }
  const named = /^invalid argument ([A-Za-z_]+)/.exec(error.message) ||
    /^([A-Za-z_]+) not found/.exec(error.message);
  const name = named ? (named[1] === 'target' ? 'targets' : named[1]) : null;
  const place = name && form.querySelector(`.field-error[data-field="${name}"]`);
  const target = place || form.querySelector('.form-error');
  target.textContent = error.message;
  return target;
}
