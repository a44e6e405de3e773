// The pages' one way to the program: command calls and events. Two channels sit behind it,
// chosen once at load: the web view's message handler in the program, and the page test host's
// HTTP endpoints (fetch for commands, server-sent events for events) when a page runs in a
// browser under test.
//
// A failed command rejects with its error text itself (a string), so a page can show it as it
// stands.

const handlers = new Map();

function dispatch(event, payload) {
  for (const entry of [...(handlers.get(event) ?? [])]) {
    try {
      entry.handler({ payload });
    } catch (error) {
      console.error(`listener of ${event} failed:`, error);
    }
  }
}

// The program calls this to deliver an event to the page.
Object.defineProperty(window, '__orvaneEvent', { value: dispatch });
// Those it sent before this module ran come once the page's modules have added their listeners.
queueMicrotask(() => {
  for (const [event, payload] of window.__orvaneEarly?.splice(0) ?? []) dispatch(event, payload);
});

const UNREADABLE = 'unreadable answer from the program';

// A reply is the text {"ok": value} or {"error": text}; anything else, including no reply at
// all (a dropped reply resolves with undefined), rejects.
function readReply(reply) {
  if (reply === undefined || reply === null) throw 'no answer from the program';
  if (typeof reply !== 'string') throw UNREADABLE;
  let answer;
  try {
    answer = JSON.parse(reply);
  } catch {
    throw UNREADABLE;
  }
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) throw UNREADABLE;
  const keys = Object.keys(answer);
  if (keys.length === 1 && keys[0] === 'ok') return answer.ok;
  if (keys.length === 1 && keys[0] === 'error' && typeof answer.error === 'string') {
    throw answer.error;
  }
  throw UNREADABLE;
}

function errorText(error) {
  return typeof error === 'string' ? error : String(error?.message ?? error);
}

function messageChannel(handler) {
  return async (cmd, args) => {
    let reply;
    try {
      reply = await handler.postMessage(JSON.stringify({ cmd, args }));
    } catch (error) {
      throw errorText(error);
    }
    return readReply(reply);
  };
}

const HOST_INVOKE = '/_host/invoke';
const HOST_EVENTS = '/_host/events';

function pageHostChannel() {
  const page = location.pathname;
  const source = new EventSource(`${HOST_EVENTS}?page=${encodeURIComponent(page)}`);
  source.onmessage = (message) => {
    let delivery;
    try {
      delivery = JSON.parse(message.data);
    } catch {
      console.error('unreadable event from the page test host');
      return;
    }
    dispatch(delivery.event, delivery.payload ?? null);
  };
  return async (cmd, args) => {
    let response;
    try {
      response = await fetch(HOST_INVOKE, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ page, cmd, args }),
      });
    } catch (error) {
      throw `no answer from the program: ${errorText(error)}`;
    }
    if (!response.ok) throw `the page test host refused the call (${response.status})`;
    return readReply(await response.text());
  };
}

const messageHandler = window.webkit?.messageHandlers?.orvane;
const send = messageHandler ? messageChannel(messageHandler) : pageHostChannel();

// Calls a program command with a JSON object of arguments (camelCase keys); resolves with its
// answer, rejects with its error text. The program checks the arguments; the page only sends them.
export async function invoke(name, args = {}) {
  return send(name, args);
}

// Calls handler({ payload }) for every delivery of the event until the returned unlisten
// function is called.
export async function listen(event, handler) {
  const entry = { handler };
  if (!handlers.has(event)) handlers.set(event, new Set());
  handlers.get(event).add(entry);
  return () => {
    handlers.get(event)?.delete(entry);
  };
}
