// What the signed-in user may do, as the gateway said in its hello, and the page showing only
// that: an element marked data-needs="operator" or "admin" is hidden from a lower role. The
// gateway refuses the same things on its side; hiding them only spares the user the refusal.

const RANK = { viewer: 0, operator: 1, admin: 2 };

let role = 'viewer';

export function setRole(name) {
  // A gateway that names no role (or one this page does not know) gets the least.
  role = Object.hasOwn(RANK, name) ? name : 'viewer';
  for (const el of document.querySelectorAll('[data-needs]')) el.hidden = !may(el.dataset.needs);
}

// Whether the user's role is `needed` or above.
export function may(needed) {
  return RANK[role] >= RANK[needed];
}
