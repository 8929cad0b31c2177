// The page's main thread: controls, messages and zoom. Decoding, the engine
// and the preview's pixels live in worker.js, so the page never waits.
'use strict';

const $ = (id) => document.getElementById(id);
const worker = new Worker('worker.js');
const view = $('view');
const preview = $('picture');
const offscreen = preview.transferControlToOffscreen();
worker.postMessage({type: 'canvas', canvas: offscreen}, [offscreen]);

let ready = false;
let busy = false;         // the worker is drawing
let opening = false;      // the worker is reading a file
let pending = null;       // settings waiting for the worker
let saveAsked = false;
let pictureName = '';
let pictureSize = null;
let threadsText = '';
let zoom = 0;             // 0: fit the view; else screen pixels per picture pixel

function show(key, values) { $('status').textContent = quellmarkText(key, values); }
function warn(key, values) { $('message').textContent = key ? quellmarkText(key, values) : ''; }

function applyLanguage() {
  document.documentElement.lang = quellmarkLanguage();
  document.title = quellmarkText('title');
  for (const element of document.querySelectorAll('[data-text]')) element.textContent = quellmarkText(element.dataset.text);
}

// The number fields and their sliders, with the ranges of quellmark-cli's
// settings for which cells have pixels.
const fields = [
  {id: 'period', key: 'period', min: 1, max: 2147483647},
  {id: 'gap', key: 'gap', min: 0, max: 2147483647},
  {id: 'colour-width', key: 'colourWidth', min: 1, max: 715827882},
];

function fieldValue(field) {
  const text = $(field.id).value.trim();
  if (!/^\d+$/.test(text)) return null;
  const value = Number(text);
  return value >= field.min && value <= field.max ? value : null;
}

function settings() {
  const values = {};
  for (const field of fields) {
    const value = fieldValue(field);
    if (value === null) {
      warn('badSetting', {field: quellmarkText(field.key), min: field.min, max: field.max});
      return null;
    }
    values[field.key] = value;
  }
  return {
    mode: document.querySelector('input[name=mode]:checked').value,
    period: values.period,
    gap: values.gap,
    colourWidth: values.colourWidth,
    background: parseInt($('background').value.slice(1), 16),
  };
}

// Asks for a drawing with the settings as they are now.
function redraw() {
  if (!pictureSize) return;
  const wanted = settings();
  if (!wanted) return;
  warn('');
  pending = wanted;
  flush();
}

// Sends what waits, once the worker is free: the latest settings first, then
// a save, which so always saves what they draw.
function flush() {
  sendNext();
  document.body.dataset.busy = String(busy || opening || pending !== null || saveAsked);
}

function sendNext() {
  if (busy || opening || !ready) return;
  if (pending) {
    busy = true;
    show('transforming');
    worker.postMessage({type: 'draw', settings: pending});
    pending = null;
  } else if (saveAsked) {
    saveAsked = false;
    const mode = document.querySelector('input[name=mode]:checked').value;
    const base = pictureName.replace(/\.[^.]*$/, '') || 'picture';
    worker.postMessage({type: 'save', name: `${base}-${mode}.png`});
  }
}

function openFile(file) {
  if (!file || !ready) return;
  warn('');
  show('reading');
  opening = true;
  flush();
  worker.postMessage({type: 'open', file, name: file.name || 'pasted.png'});
}

function setZoom(value) {
  zoom = value;
  $('zoom-fit').setAttribute('aria-pressed', String(zoom === 0));
  for (const button of document.querySelectorAll('.zoom'))
    button.setAttribute('aria-pressed', String(Number(button.dataset.zoom) === zoom));
  preview.classList.toggle('fit', zoom === 0);
  if (zoom === 0 || !pictureSize) {
    preview.style.width = preview.style.height = '';
  } else {
    // 1:1 is one picture pixel on one pixel of the screen.
    preview.style.width = `${pictureSize.width * zoom / devicePixelRatio}px`;
    preview.style.height = `${pictureSize.height * zoom / devicePixelRatio}px`;
  }
}

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'ready') {
    ready = true;
    threadsText = message.threads === 1 ? quellmarkText('oneThread') : quellmarkText('threads', {n: message.threads});
    show('ready', {threads: threadsText});
    document.body.dataset.ready = 'true';
  } else if (message.type === 'opened') {
    opening = false;
    pictureName = message.name;
    pictureSize = {width: message.width, height: message.height};
    $('name').textContent = message.name;
    $('drop-hint').hidden = true;
    preview.hidden = false;
    setZoom(zoom);
    pending = null;
    redraw();
  } else if (message.type === 'drawn') {
    busy = false;
    if (!message.empty && !message.failed) {
      $('save').disabled = false;
      show('drawn', {width: message.width, height: message.height, ms: Math.round(message.ms), threads: threadsText});
      // For the tests and the curious: how long the last drawing took.
      document.body.dataset.drawn = String(Number(document.body.dataset.drawn || 0) + 1);
      document.body.dataset.drawMs = String(message.ms);
      document.body.dataset.engineMs = String(message.engineMs);
    }
    flush();
  } else if (message.type === 'saved') {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(message.blob);
    link.download = message.name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    show('saved', {name: message.name});
  } else if (message.type === 'error') {
    opening = false;
    warn(message.key, message.values);
    if (!pictureSize) show('ready', {threads: threadsText});
    flush();
  }
};

applyLanguage();
show('loading');

$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', () => {
  openFile($('file').files[0]);
  $('file').value = '';
});
for (const field of fields) {
  const number = $(field.id), slider = $(`${field.id}-slider`);
  slider.addEventListener('input', () => {
    number.value = slider.value;
    redraw();
  });
  number.addEventListener('input', () => {
    const value = fieldValue(field);
    if (value !== null) slider.value = String(Math.min(value, Number(slider.max)));
    redraw();
  });
}
for (const input of document.querySelectorAll('input[name=mode]')) input.addEventListener('change', redraw);
$('background').addEventListener('input', redraw);
$('controls').addEventListener('submit', (event) => event.preventDefault());
$('save').addEventListener('click', () => {
  saveAsked = true;
  flush();
});
$('zoom-fit').addEventListener('click', () => setZoom(0));
for (const button of document.querySelectorAll('.zoom'))
  button.addEventListener('click', () => setZoom(Number(button.dataset.zoom)));

document.addEventListener('keydown', (event) => {
  if (!(event.ctrlKey || event.metaKey)) return;
  if (event.key === 'o') {
    event.preventDefault();
    $('file').click();
  } else if (event.key === 's') {
    event.preventDefault();
    if (!$('save').disabled) $('save').click();
  }
});
document.addEventListener('paste', (event) => {
  const item = [...(event.clipboardData?.items || [])].find((entry) => entry.kind === 'file');
  if (item) {
    event.preventDefault();
    openFile(item.getAsFile());
  }
});
// A picture dropped anywhere on the page opens it (the browser would
// otherwise leave the page for the file).
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  view.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) view.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  view.classList.remove('dragging');
  openFile(event.dataTransfer.files[0]);
});
