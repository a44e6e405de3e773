// Saved transcripts: the five newest on the Home tab, the fifty newest on the History tab.
import { clearHistory, deleteHistoryEntry, listHistory } from './commands.js';
import { byId, element, shared, showTab, updateSettings } from './frame.js';
import { formatDateTime } from './format.js';

const COPIED_MS = 1500;
const RECENT = 5;

const historyList = byId('history-list');
const historyEmpty = byId('history-empty');

async function entriesOrNone(limit) {
  try {
    const entries = await listHistory(limit);
    return Array.isArray(entries) ? entries : [];
  } catch {
    return [];
  }
}

function copyButton(text) {
  const button = element('button', { className: 'secondary small', text: 'Copy' });
  button.type = 'button';
  let timer;
  button.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.error('could not copy the transcript:', error);
      return;
    }
    button.textContent = 'Copied';
    clearTimeout(timer);
    timer = setTimeout(() => {
      button.textContent = 'Copy';
    }, COPIED_MS);
  });
  return button;
}

function deleteButton(entry, row) {
  const button = element('button', { className: 'danger small', text: 'Delete' });
  button.type = 'button';
  button.addEventListener('click', async () => {
    try {
      await deleteHistoryEntry(entry.id);
    } catch {
      return;
    }
    row.remove();
    historyEmpty.hidden = historyList.children.length > 0;
  });
  return button;
}

export function historyItem(entry, removable = true) {
  const row = element('li', { className: 'item' });
  const buttons = element('div', { className: 'buttons' }, copyButton(String(entry.text)));
  if (removable) buttons.append(deleteButton(entry, row));
  row.append(
    element('div', { className: 'transcript', text: String(entry.text) }),
    element('div', { className: 'time', text: formatDateTime(entry.createdAt) }),
    buttons,
  );
  return row;
}

export async function loadRecentHistory() {
  const entries = await entriesOrNone(RECENT);
  byId('home-history').replaceChildren(...entries.map((entry) => historyItem(entry, false)));
  const none = entries.length === 0;
  const saving = shared.settingsCopy?.saveHistoryLocally === true;
  byId('home-history-off').hidden = !(none && !saving);
  byId('home-history-empty').hidden = !(none && saving);
}

export async function loadHistory() {
  const entries = await entriesOrNone();
  historyList.replaceChildren(...entries.map((entry) => historyItem(entry)));
  historyEmpty.hidden = entries.length > 0;
}

async function saveHistoryLocally(on) {
  await updateSettings({ saveHistoryLocally: on });
  await loadRecentHistory();
}

export function attachHistory() {
  byId('home-all-history').addEventListener('click', () => showTab('history'));
  byId('home-enable-history').addEventListener('click', () => saveHistoryLocally(true));
  byId('save-history').addEventListener('change', (event) =>
    saveHistoryLocally(event.target.checked),
  );
  byId('clear-history').addEventListener('click', async () => {
    if (!confirm('Delete all transcripts saved on this device?')) return;
    try {
      await clearHistory();
    } catch {
      return;
    }
    await loadHistory();
  });
}
