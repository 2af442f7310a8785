// The selected camera's picture beside the pad: its snapshot, fetched through the gateway about
// once a second while the page is in view, and/or its video page in a frame. The gateway names
// both (the snapshot's own address, with any credentials in it, never reaches the page).

import { errorText } from './connection.js';
import { onSelectedShown } from './cameras.js';

const REFRESH_MS = 1000;

const $ = (id) => document.getElementById(id);

let camera = null;
let snapshotUrl = null;
let timer = null;
let loading = false;

export function startPicture() {
  onSelectedShown((shown) => {
    const id = shown ? shown.id : null;
    if (id !== camera) show(id);
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refresh();
    else stopRefreshing();
  });
  const img = $('snapshot');
  img.addEventListener('load', () => {
    loading = false;
    img.hidden = false;
    $('picture-status').textContent = '';
    next();
  });
  img.addEventListener('error', () => {
    loading = false;
    img.hidden = true;
    $('picture-status').textContent = 'No picture from the camera';
    next();
  });
}

async function show(id) {
  camera = id;
  stopRefreshing();
  // A picture of the last camera still on its way is given up with its address.
  loading = false;
  snapshotUrl = null;
  $('snapshot').hidden = true;
  $('snapshot').removeAttribute('src');
  $('video').hidden = true;
  $('video').removeAttribute('src');
  $('picture').hidden = true;
  if (id == null) return;
  let picture;
  try {
    const response = await fetch(`/api/v1/cameras/${id}/picture`, { credentials: 'same-origin', cache: 'no-store' });
    if (!response.ok) throw new Error(await errorText(response));
    picture = await response.json();
  } catch (e) {
    return; // no picture to show: the controls work as well without
  }
  if (id !== camera || !picture) return;
  const video = typeof picture.video === 'string' ? picture.video : null;
  snapshotUrl = typeof picture.snapshot === 'string' && picture.snapshot.startsWith('/api/') ? picture.snapshot : null;
  $('picture').hidden = !video && !snapshotUrl;
  $('snapshot').alt = `Picture of ${$('selected-name').textContent}`;
  if (video) {
    // The video page, when there is one, is the live picture; the snapshot stands in without.
    $('video').src = video;
    $('video').title = `Video of ${$('selected-name').textContent}`;
    $('video').hidden = false;
    snapshotUrl = null;
    return;
  }
  $('picture-status').textContent = 'Waiting for a picture…';
  refresh();
}

// One picture at a time: the next is asked for a second after the last came (or failed).
function refresh() {
  if (!snapshotUrl || loading || timer || document.visibilityState !== 'visible') return;
  loading = true;
  $('snapshot').src = `${snapshotUrl}?at=${Date.now()}`;
}

function next() {
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    refresh();
  }, REFRESH_MS);
}

function stopRefreshing() {
  clearTimeout(timer);
  timer = null;
}
