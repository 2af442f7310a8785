// What the page tells the user: complaints in the message list, and the time of day as the
// frames and messages show it. Text goes in as text (textContent), never as markup, since
// camera names, holders and errors come from outside.

const SHOWN = 5;

const $ = (id) => document.getElementById(id);

export function clock(ms) {
  const d = new Date(ms);
  const pad = (n, w) => String(n).padStart(w, '0');
  return `${pad(d.getHours(), 2)}:${pad(d.getMinutes(), 2)}:${pad(d.getSeconds(), 2)}.${pad(d.getMilliseconds(), 3)}`;
}

export function showError(text) {
  const list = $('error-list');
  const first = list.firstElementChild;
  // The same complaint again (a gamepad pushed with no camera selected, say) is one entry.
  if (first && first.dataset.text === text) {
    first.querySelector('time').textContent = clock(Date.now());
  } else {
    const item = document.createElement('li');
    item.dataset.text = text;
    const when = document.createElement('time');
    when.textContent = clock(Date.now());
    const what = document.createElement('span');
    what.textContent = text;
    item.append(when, ' ', what);
    list.prepend(item);
    while (list.children.length > SHOWN) list.lastElementChild.remove();
  }
  $('errors').hidden = false;
}

// A whole number in [low, high] from a field, or null with the field marked as wrong.
export function fieldNumber(input, low, high) {
  const text = input.value.trim();
  const value = /^\d{1,3}$/.test(text) ? Number(text) : NaN;
  const ok = value >= low && value <= high;
  input.setAttribute('aria-invalid', String(!ok));
  return ok ? value : null;
}

export function clearErrors() {
  $('error-list').replaceChildren();
  $('errors').hidden = true;
}

$('errors-clear').addEventListener('click', clearErrors);
