// The Dictionary tab: the account's words, each with the spellings that should become it.
import {
  addDictionaryEntry,
  deleteDictionaryEntry,
  getDictionary,
  updateDictionaryEntry,
} from './commands.js';
import { byId, element, shared } from './frame.js';
import { splitReplacements } from './format.js';

const BIAS_ON =
  'Every word is sent to Mistral with your recording so it leans towards your spelling ' +
  '(works best in English). Words that still come out wrong are fixed using \u201cOften written as\u201d.';
const BIAS_OFF =
  "Your current model doesn't support Mistral's context biasing, so only the " +
  '\u201cOften written as\u201d fixes apply. Pick a Voxtral Mini Transcribe model under ' +
  'Account \u2192 Transcription to use it.';

let loadedDictionary = null;
let editingEntry = null;

const termField = byId('dictionary-term');
const replacementsField = byId('dictionary-replacements');
const submitButton = byId('dictionary-submit');
const cancelButton = byId('dictionary-cancel');
const errorLine = byId('dictionary-error');

function showError(text) {
  errorLine.textContent = text ?? '';
  errorLine.hidden = text === null;
}

// `keepError`: the error line is about a change that just failed, and stays.
export async function loadDictionary({ keepError = false } = {}) {
  if (!shared.signedInAccount) {
    loadedDictionary = null;
  } else {
    try {
      loadedDictionary = await getDictionary();
      if (!keepError) showError(null);
    } catch (error) {
      showError(`Could not load your dictionary: ${error}`);
    }
  }
  renderDictionary();
}

function entryItem(entry) {
  const replacements = Array.isArray(entry.replacements) ? entry.replacements : [];
  const text = element(
    'div',
    { className: 'entry-text' },
    element('div', { className: 'term', text: entry.term }),
  );
  if (replacements.length > 0) {
    text.append(element('div', { className: 'hint', text: `Replaces ${replacements.join(', ')}` }));
  }
  const edit = element('button', { className: 'secondary small', text: 'Edit' });
  edit.type = 'button';
  edit.addEventListener('click', () => startEditing(entry));
  const remove = element('button', { className: 'secondary danger small', text: 'Remove' });
  remove.type = 'button';
  remove.addEventListener('click', () => removeEntry(entry));
  return element(
    'li',
    { className: 'item' },
    text,
    element('div', { className: 'buttons' }, edit, remove),
  );
}

function renderDictionary() {
  const signedIn = shared.signedInAccount !== null;
  byId('dictionary-signed-out').hidden = signedIn;
  byId('dictionary-signed-in').hidden = !signedIn;
  if (!signedIn || !loadedDictionary) return;

  const entries = Array.isArray(loadedDictionary.entries) ? loadedDictionary.entries : [];
  const { maxEntries } = loadedDictionary;
  byId('dictionary-list').replaceChildren(...entries.map(entryItem));
  byId('dictionary-empty').hidden = entries.length > 0;
  byId('dictionary-count').textContent = `${entries.length} of ${maxEntries}`;

  const full = entries.length >= maxEntries && !editingEntry;
  submitButton.disabled = full;
  byId('dictionary-form-title').textContent = editingEntry
    ? `Edit "${editingEntry.term}"`
    : full
      ? `Your dictionary is full (${maxEntries} words). Remove a word to add another.`
      : 'Add a word';
  byId('dictionary-bias').textContent = loadedDictionary.contextBias ? BIAS_ON : BIAS_OFF;
}

function startEditing(entry) {
  editingEntry = entry;
  termField.value = entry.term;
  replacementsField.value = (entry.replacements ?? []).join(', ');
  submitButton.textContent = 'Save';
  cancelButton.hidden = false;
  showError(null);
  renderDictionary();
  termField.focus();
}

function stopEditing() {
  editingEntry = null;
  termField.value = '';
  replacementsField.value = '';
  submitButton.textContent = 'Add word';
  cancelButton.hidden = true;
  renderDictionary();
}

async function removeEntry(entry) {
  try {
    await deleteDictionaryEntry(entry.id);
  } catch (error) {
    showError(`Could not remove "${entry.term}": ${error}`);
    return;
  }
  if (editingEntry?.id === entry.id) stopEditing();
  await loadDictionary();
}

async function submit(event) {
  event.preventDefault();
  const term = termField.value.trim();
  const replacements = splitReplacements(replacementsField.value);
  if (term === '') return;
  submitButton.disabled = true;
  let failed = false;
  try {
    if (editingEntry) await updateDictionaryEntry(editingEntry.id, term, replacements);
    else await addDictionaryEntry(term, replacements);
    showError(null);
    stopEditing();
    termField.focus();
  } catch (error) {
    failed = true;
    showError(String(error));
  }
  submitButton.disabled = false;
  await loadDictionary({ keepError: failed });
}

export function attachDictionary() {
  byId('dictionary-form').addEventListener('submit', submit);
  cancelButton.addEventListener('click', () => {
    stopEditing();
    showError(null);
  });
}
