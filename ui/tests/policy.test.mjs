import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';

import { openPage } from './support.mjs';

const PAGES = ['/pill.html', '/settings.html'];

describe('content security policy', () => {
  // A server of another origin that counts what reaches it.
  let other;
  let reached = 0;
  before(async () => {
    other = createServer((req, res) => {
      reached++;
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('reached');
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  });
  after(() => new Promise((resolve) => other.close(resolve)));

  for (const path of PAGES) {
    test(`${path} is served with a script directive of its origin and three hashes`, async () => {
      const opened = await openPage(path);
      const policy = opened.response.headers()['content-security-policy'];
      await opened.close();
      const directives = policy.split('; ');
      const script = directives.find((d) => d.startsWith('script-src '));
      assert.match(script, /^script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){3}$/);
      assert.ok(directives.includes("default-src 'self'"));
    });

    test(`${path} blocks inline scripts, code from text and connections to another origin`, async () => {
      const opened = await openPage(path);
      const url = `http://127.0.0.1:${other.address().port}/`;
      const outcome = await opened.page.evaluate(async (url) => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true;';
        document.head.append(inline);
        // In a task of the page's own: code the test runner evaluates is exempt from the policy.
        const generated = await new Promise((resolve) =>
          setTimeout(() => {
            try {
              resolve(new Function('return "ran"')());
            } catch (error) {
              resolve(error.name);
            }
          }),
        );
        const fetched = await fetch(url).then(
          () => 'fetched',
          (error) => error.name,
        );
        const image = await new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve('loaded');
          img.onerror = () => resolve('blocked');
          img.src = `${url}x.png`;
        });
        await new Promise((resolve) => setTimeout(resolve, 0));
        return { inlineRan: window.__inlineRan === true, generated, fetched, image, violations };
      }, url);
      await opened.close();
      assert.deepEqual(outcome, {
        inlineRan: false,
        generated: 'EvalError',
        fetched: 'TypeError',
        image: 'blocked',
        violations: ['script-src-elem', 'script-src', 'connect-src', 'img-src'],
      });
      assert.equal(reached, 0, 'a request reached the other origin');
    });
  }
});
