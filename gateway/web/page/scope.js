// The scope's page: the screen redrawn as acquisitions arrive, the controls, the readouts.
// Every text from the instrument or the gateway is put in as text, never as markup.
'use strict';

const COLOURS = { 1: '#e0c000', 2: '#30a8e0' };
const TRIGGER_COLOUR = '#ff7030';
const CURSOR_COLOUR = '#d0d0d0';
const GRID_COLOUR = '#3a4248';
const DIVISIONS_X = 10, DIVISIONS_Y = 8;
const MEASURE_PERIOD_MS = 1000;

const token = new URLSearchParams(location.search).get('token');
const stats = { frames: 0, firstFrameAt: null, lastSequence: 0, timebase: null, recent: [] };
window.scopeStats = stats;

let choices = null;
let settings = null;

const $ = (id) => document.getElementById(id);

function showMessage(text) {
  const box = $('message');
  box.textContent = text;
  box.hidden = !text;
}

// A call of the gateway's API: the parsed JSON answer, or an Error carrying the answer's text.
async function api(method, path, body) {
  const headers = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token && method !== 'GET') headers['X-Token'] = token;
  let response;
  try {
    response = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  } catch (e) {
    throw new Error('the gateway does not answer');
  }
  let answer = null;
  try { answer = await response.json(); } catch (e) { answer = null; }
  if (!response.ok) {
    const error = new Error(answer && answer.error ? answer.error : `${method} ${path}: HTTP ${response.status}`);
    error.status = response.status;
    error.answer = answer;
    throw error;
  }
  return answer;
}

// Runs a change and shows what went wrong; true when it went through.
async function act(what) {
  try {
    await what();
    showMessage('');
    return true;
  } catch (e) {
    let text = e.message;
    if (e.answer && e.answer.instrument_errors)
      for (const entry of e.answer.instrument_errors) text += `\n${entry.code}: ${entry.message}`;
    showMessage(text);
    return false;
  }
}

function fillSelect(select, items) {
  select.replaceChildren(...items.map(([value, text]) => new Option(text, value)));
}

// ---- Settings and controls -------------------------------------------------------------

function channelBox(input) { return document.querySelector(`fieldset.channel[data-input="${input}"]`); }

function showSettings(s) {
  settings = s;
  for (const c of s.channels) {
    const box = channelBox(c.input);
    box.querySelector('[data-field=on]').checked = c.on;
    box.querySelector('[data-field=range]').value = c.range;
    box.querySelector('[data-field=coupling]').value = c.coupling;
    box.querySelector('[data-field=probe]').value = String(c.probe);
    box.querySelector('[data-field=offset]').value = c.offset;
  }
  $('timebase').value = s.timebase;
  $('pretrigger').value = s.pretrigger;
  $('pretrigger-unit').textContent = `${s.pretrigger_unit} (${s.pretrigger_range[0]} to ${s.pretrigger_range[1]})`;
  $('trigger-source').value = String(s.trigger.source);
  $('trigger-level').value = s.trigger.level;
  $('trigger-slope').value = s.trigger.slope;
  $('trigger-mode').value = s.trigger.mode;
  $('cursor-mode').value = s.cursors.mode;
  $('cursor-channel').value = String(s.cursors.channel);
  $('cursor-t1').value = s.cursors.t1;
  $('cursor-t2').value = s.cursors.t2;
  $('run-state').textContent = s.running ? 'running' : 'stopped';
  showScales(s);
}

async function change(part) {
  const ok = await act(async () => showSettings(await api('PUT', '/api/settings', part)));
  // A refused value puts the control back to what the instrument holds.
  if (!ok && settings) showSettings(settings);
}

function wireControls() {
  for (const input of [1, 2]) {
    const box = channelBox(input);
    for (const element of box.querySelectorAll('[data-field]')) {
      element.addEventListener('change', () => {
        const field = element.dataset.field;
        let value = element.value;
        if (field === 'on') value = element.checked;
        else if (field === 'probe') value = Number(value);
        else if (field === 'offset') value = Number(value);
        change({ channels: [{ input, [field]: value }] });
      });
    }
  }
  $('timebase').addEventListener('change', () => change({ timebase: $('timebase').value }));
  $('pretrigger').addEventListener('change', () => change({ pretrigger: Number($('pretrigger').value) }));
  $('trigger-source').addEventListener('change', () => change({ trigger: { source: Number($('trigger-source').value) } }));
  $('trigger-level').addEventListener('change', () => change({ trigger: { level: Number($('trigger-level').value) } }));
  $('trigger-slope').addEventListener('change', () => change({ trigger: { slope: $('trigger-slope').value } }));
  $('trigger-mode').addEventListener('change', () => change({ trigger: { mode: $('trigger-mode').value } }));
  const cursors = () => change({ cursors: { mode: $('cursor-mode').value, channel: Number($('cursor-channel').value),
                                            t1: Number($('cursor-t1').value), t2: Number($('cursor-t2').value) } });
  for (const id of ['cursor-mode', 'cursor-channel', 'cursor-t1', 'cursor-t2']) $(id).addEventListener('change', cursors);
  $('cursor-read').addEventListener('click', () => act(async () => {
    const c = await api('GET', '/api/cursors');
    $('cursor-values').textContent =
      `t1 ${engineering(c.t1_s, 's')}  t2 ${engineering(c.t2_s, 's')}  Δt ${engineering(c.dt_s, 's')}\n` +
      `v1 ${engineering(c.v1, 'V')}  v2 ${engineering(c.v2, 'V')}  Δv ${engineering(c.dv, 'V')}`;
  }));
  for (const action of ['run', 'stop', 'single', 'autoset'])
    $(action).addEventListener('click', () => act(async () => showSettings(await api('POST', `/api/${action}`))));
  $('errors-read').addEventListener('click', () => act(async () => {
    const answer = await api('GET', '/api/errors');
    const items = answer.errors.map((e) => {
      const item = document.createElement('li');
      item.textContent = `${e.code}: ${e.message}`;
      return item;
    });
    if (!items.length) {
      const none = document.createElement('li');
      none.textContent = 'no error';
      items.push(none);
    }
    $('errors').replaceChildren(...items);
  }));
}

function fillControls() {
  for (const input of [1, 2]) {
    const box = channelBox(input);
    fillSelect(box.querySelector('[data-field=range]'), choices.ranges.map((r) => [r, r]));
    fillSelect(box.querySelector('[data-field=coupling]'), choices.channel_couplings.map((c) => [c, c]));
    fillSelect(box.querySelector('[data-field=probe]'), choices.probes.map((p) => [String(p), `×${p}`]));
  }
  fillSelect($('timebase'), choices.timebases.map((t) => [t, t]));
  fillSelect($('trigger-source'), [1, 2, 3, 4].map((n) => [String(n), `input ${n}`]));
  fillSelect($('trigger-slope'), choices.slopes.map((s) => [s, s]));
  fillSelect($('trigger-mode'), choices.trigger_modes.map((m) => [m, m]));
  fillSelect($('cursor-mode'), choices.cursor_modes.map((m) => [m, m]));
  fillSelect($('cursor-channel'), [['1', 'channel 1'], ['2', 'channel 2']]);
  const boxes = [];
  for (const input of [1, 2]) {
    for (const m of choices.measurements) {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.channel = String(input);
      box.dataset.name = m.name;
      box.checked = m.name === 'freq' || (m.name === 'ptp');
      label.append(box, ` ${input}: ${m.name}`);
      boxes.push(label);
    }
  }
  $('measure-choices').replaceChildren(...boxes);
}

// ---- Numbers ---------------------------------------------------------------------------

function engineering(value, unit) {
  if (value === null || value === undefined || !Number.isFinite(value)) return `--- ${unit}`;
  const prefixes = { 12: 'T', 9: 'G', 6: 'M', 3: 'k', 0: '', '-3': 'm', '-6': 'µ', '-9': 'n', '-12': 'p' };
  let exponent = 0;
  if (value !== 0 && unit && unit !== '%' && unit !== 'deg')
    exponent = Math.max(-12, Math.min(12, Math.floor(Math.log10(Math.abs(value)) / 3) * 3));
  const scaled = value / Math.pow(10, exponent);
  const magnitude = Math.abs(scaled);
  const decimals = magnitude >= 100 ? 1 : magnitude >= 10 ? 2 : 3;
  return `${scaled.toFixed(decimals)} ${prefixes[exponent]}${unit}`.trim();
}

function showScales(s) {
  for (const c of s.channels) {
    $(`scale-ch${c.input}`).textContent = c.on ? `CH${c.input} ${engineering(c.volts_per_division, 'V')}/div` : `CH${c.input} off`;
  }
  $('scale-time').textContent = `${engineering(s.timebase_s, 's')}/div`;
  $('scale-trigger').textContent =
    `T input ${s.trigger.source} ${s.trigger.slope} ${engineering(s.trigger.level, 'V')} ${s.trigger.mode}`;
}

// ---- The screen ------------------------------------------------------------------------

function drawScreen(screen) {
  const canvas = $('screen');
  const g = canvas.getContext('2d');
  const W = canvas.width, H = canvas.height;
  g.fillStyle = '#101418';
  g.fillRect(0, 0, W, H);
  g.strokeStyle = GRID_COLOUR;
  g.lineWidth = 1;
  g.beginPath();
  for (let i = 0; i <= DIVISIONS_X; ++i) { const x = Math.round(i * W / DIVISIONS_X) + 0.5; g.moveTo(x, 0); g.lineTo(x, H); }
  for (let i = 0; i <= DIVISIONS_Y; ++i) { const y = Math.round(i * H / DIVISIONS_Y) + 0.5; g.moveTo(0, y); g.lineTo(W, y); }
  g.stroke();
  const a = screen.acquisition;
  if (!a) return;
  const s = a.settings;
  const span = DIVISIONS_X * s.timebase_s;
  const yOf = (volts, input) => H / 2 - volts / s.channels[input - 1].volts_per_division * (H / DIVISIONS_Y);

  for (const t of a.traces) {
    const columns = t.min.length;
    g.strokeStyle = COLOURS[t.input];
    g.lineWidth = 1.2;
    g.beginPath();
    let started = false;
    for (let c = 0; c < columns; ++c) {
      if (t.min[c] === null) continue;
      const x = (c + 0.5) * W / columns;
      const top = yOf(t.max[c], t.input), bottom = yOf(t.min[c], t.input);
      if (!started) { g.moveTo(x, top); started = true; } else g.lineTo(x, top);
      g.lineTo(x, bottom);
    }
    g.stroke();
  }

  // The trigger point across, the level up the side of its channel.
  g.fillStyle = TRIGGER_COLOUR;
  g.strokeStyle = TRIGGER_COLOUR;
  const xTrigger = (0 - s.trigger_position_s) / span * W;
  if (xTrigger >= 0 && xTrigger <= W) {
    g.beginPath(); g.moveTo(xTrigger - 7, 0); g.lineTo(xTrigger + 7, 0); g.lineTo(xTrigger, 11); g.closePath(); g.fill();
    g.setLineDash([4, 4]); g.beginPath(); g.moveTo(xTrigger, 11); g.lineTo(xTrigger, H); g.stroke(); g.setLineDash([]);
  }
  if (s.trigger.source <= 2) {
    const y = yOf(s.trigger.level, s.trigger.source);
    if (y >= 0 && y <= H) {
      g.beginPath(); g.moveTo(W, y); g.lineTo(W - 12, y - 7); g.lineTo(W - 12, y + 7); g.closePath(); g.fill();
      g.font = '12px sans-serif';
      g.fillText('T', W - 24, y + 4);
    }
  }
  if (s.cursors.mode !== 'off') {
    g.strokeStyle = CURSOR_COLOUR;
    g.fillStyle = CURSOR_COLOUR;
    g.setLineDash([2, 3]);
    for (const [name, position] of [['1', s.cursors.t1], ['2', s.cursors.t2]]) {
      const x = position / 2000 * W;
      g.beginPath(); g.moveTo(x, 0); g.lineTo(x, H); g.stroke();
      g.fillText(name, x + 3, H - 6);
    }
    g.setLineDash([]);
  }
  g.font = '13px sans-serif';
  let x = 8;
  for (const c of s.channels) {
    if (!c.on) continue;
    g.fillStyle = COLOURS[c.input];
    const text = `CH${c.input} ${engineering(c.volts_per_division, 'V')}/div`;
    g.fillText(text, x, H - 8);
    x += g.measureText(text).width + 18;
  }
  g.fillStyle = '#e8e8e8';
  g.fillText(`${engineering(s.timebase_s, 's')}/div`, x, H - 8);
}

function countFrame(sequence) {
  const now = performance.now();
  if (stats.firstFrameAt === null) stats.firstFrameAt = now;
  stats.frames += 1;
  stats.lastSequence = sequence;
  stats.recent.push(now);
  while (stats.recent.length && stats.recent[0] < now - 2000) stats.recent.shift();
  $('redraws').textContent = `${(stats.recent.length / 2).toFixed(1)} redraws/s`;
}

// Draws an acquisition as the stream or /api/screen gives it, when it is a new one.
function show(screen) {
  showStatus(screen);
  const a = screen.acquisition;
  if (!a || a.sequence === stats.lastSequence) return;
  drawScreen(screen);
  showScales(a.settings);
  stats.timebase = a.settings.timebase;
  countFrame(a.sequence);
}

function watch() {
  const events = new EventSource(`/api/stream?columns=${$('screen').width}`);
  events.addEventListener('acquisition', (e) => show(JSON.parse(e.data)));
  events.addEventListener('status', (e) => showStatus(JSON.parse(e.data)));
  events.onerror = () => showStatus({ line: 'lost', error: 'the gateway does not answer' });
}

function showStatus(status) {
  const line = $('line-status');
  let text = status.line === 'ok' ? 'connected' : status.line === 'locked' ? 'locked' : 'line lost';
  if (status.holder) text = `locked by ${status.holder}: the controls wait until it unlocks`;
  if (status.error && status.line !== 'ok') text += ` (${status.error})`;
  if (status.writable === false) text += ' · view only: changes need the gateway\'s token';
  line.textContent = text;
  line.className = `status ${status.holder ? 'locked' : status.line}`;
  document.body.classList.toggle('readonly', status.writable === false);
}

// ---- Readouts --------------------------------------------------------------------------

async function measureLoop() {
  for (;;) {
    const started = performance.now();
    const chosen = [...document.querySelectorAll('#measure-choices input:checked')];
    const spans = [];
    for (const box of chosen) {
      const input = Number(box.dataset.channel);
      if (settings && !settings.channels[input - 1].on) continue;
      const span = document.createElement('span');
      span.className = `ch${input}`;
      span.dataset.name = box.dataset.name;
      span.dataset.channel = box.dataset.channel;
      try {
        const m = await api('GET', `/api/measure?name=${encodeURIComponent(box.dataset.name)}&channel=${input}`);
        span.textContent = `${input}: ${m.name} ${m.text}`;
        span.dataset.value = String(m.value);
      } catch (e) {
        span.textContent = `${input}: ${box.dataset.name} —`;
        span.title = e.message;
      }
      spans.push(span);
    }
    $('readouts').replaceChildren(...spans);
    const rest = MEASURE_PERIOD_MS - (performance.now() - started);
    await new Promise((resolve) => setTimeout(resolve, Math.max(rest, 100)));
  }
}

// ---- Start -----------------------------------------------------------------------------

async function start() {
  try {
    choices = await api('GET', '/api/choices');
    fillControls();
    wireControls();
    showSettings(await api('GET', '/api/settings'));
    const identity = await api('GET', '/api/identity');
    $('identity').textContent = identity.instrument;
    $('driver').textContent = `driver ${identity.driver}`;
  } catch (e) {
    showMessage(e.message);
  }
  try {
    show(await api('GET', `/api/screen?columns=${$('screen').width}`));
  } catch (e) {
    showStatus({ line: 'lost', error: e.message });
  }
  watch();
  measureLoop();
}

start();
