// One listener per program event, as the program's event module sends them: each calls
// handler(payload) for every delivery and resolves with the function that stops listening.
import { listen } from './bridge.js';

const on = (event) => (handler) => listen(event, ({ payload }) => handler(payload));

export const onPillState = on('pill://state');
export const onPillLevel = on('pill://level');
export const onHistoryChanged = on('history://changed');
export const onAccountChanged = on('account://changed');
export const onAccountError = on('account://error');
export const onUpdateChanged = on('update://changed');
export const onUpdateShow = on('update://show');
