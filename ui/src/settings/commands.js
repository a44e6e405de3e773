// One wrapper per program command: each resolves with the command's answer or rejects with its
// error text.
import { invoke } from '../bridge.js';

export const getSettings = () => invoke('get_settings');
export const saveSettings = (settings) => invoke('save_settings', { settings });
export const listMicrophones = () => invoke('list_microphones');
export const setHotkeyPaused = (paused) => invoke('set_hotkey_paused', { paused });
export const getAccount = () => invoke('get_account');
export const signIn = () => invoke('sign_in');
export const signOut = () => invoke('sign_out');
export const setHistorySync = (enabled) => invoke('set_history_sync', { enabled });
export const openBilling = () => invoke('open_billing');
export const openTranscriptionSettings = () => invoke('open_transcription_settings');
export const getDictionary = () => invoke('get_dictionary');
export const addDictionaryEntry = (term, replacements) =>
  invoke('add_dictionary_entry', { term, replacements });
export const updateDictionaryEntry = (id, term, replacements) =>
  invoke('update_dictionary_entry', { id, term, replacements });
export const deleteDictionaryEntry = (id) => invoke('delete_dictionary_entry', { id });
export const listHistory = (limit = 50, offset = 0) => invoke('list_history', { limit, offset });
export const deleteHistoryEntry = (id) => invoke('delete_history_entry', { id });
export const clearHistory = () => invoke('clear_history');
export const getStats = (since, utcOffsetMinutes) =>
  invoke('get_stats', { since, utcOffsetMinutes });
export const appVersion = () => invoke('app_version');
export const getUpdateStatus = () => invoke('get_update_status');
export const checkForUpdate = () => invoke('check_for_update');
export const installUpdate = () => invoke('install_update');
