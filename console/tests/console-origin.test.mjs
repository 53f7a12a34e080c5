// What the console's origin may do and another origin may not, and a bridge that is not there.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bridgeOrigin } from '../sim-rig.mjs';
import { startStaticServer } from '../static-server.mjs';
import { card, consoleFor, otherOriginRoot, rigWith, useConsole } from './support.mjs';

const shared = useConsole();

test('a page of another origin reads nothing and controls nothing, even knowing the token', { timeout: 60000 }, async (t) => {
    const rig = await rigWith(t, 'full_spectrum');
    const other = await startStaticServer({ root: otherOriginRoot, port: 5174 });
    t.after(() => other.close());
    const { token } = await rig.status();
    const requestsBefore = await rig.sim('requests', '0x14100000');

    const page = await consoleFor(t, shared.context, 'http://127.0.0.1:5174');
    const attempts = await page.evaluate(
        async ({ bridge, token }) => {
            const control = `${bridge}/v1/control?id=camera-1&session=0123456789abcdef&action=claim&step=0&fps=30&auto=0`;
            const tries = {
                'status read': () => fetch(`${bridge}/v1/status`).then((r) => r.text()),
                'status read, credentials included': () =>
                    fetch(`${bridge}/v1/status`, { credentials: 'include' }).then((r) => r.text()),
                'opaque status read': () =>
                    fetch(`${bridge}/v1/status`, { mode: 'no-cors' }).then((r) => `status ${r.status}: ${r.type} "${r.text}"`),
                'claim with the token': () =>
                    fetch(control, { method: 'POST', headers: { 'X-Tando-Token': token } }).then((r) => r.text()),
                'claim without the token': () => fetch(control, { method: 'POST' }).then((r) => r.text()),
            };
            const outcome = {};
            for (const [name, attempt] of Object.entries(tries)) {
                try {
                    const read = await attempt();
                    outcome[name] = name.startsWith('opaque') ? read.replace(/".*"/, '') : `read: ${read}`;
                } catch (error) {
                    outcome[name] = error.name;
                }
            }
            return outcome;
        },
        { bridge: bridgeOrigin, token },
    );
    assert.deepEqual(attempts, {
        'status read': 'TypeError',
        'status read, credentials included': 'TypeError',
        'opaque status read': 'status 0: opaque ',
        'claim with the token': 'TypeError',
        'claim without the token': 'TypeError',
    });
    assert.equal(await rig.sim('requests', '0x14100000'), requestsBefore);
});

test('without a bridge the console says so and keeps trying until one answers', { timeout: 60000 }, async (t) => {
    const page = await consoleFor(t, shared.context);
    const bridgeLine = page.locator('#bridge[data-reachable="false"]');
    await bridgeLine.waitFor();
    assert.equal(
        await bridgeLine.textContent(),
        `The bridge at ${bridgeOrigin} is not reachable; is the runner running? Trying again every 2 seconds.`,
    );

    await rigWith(t, 'full_spectrum');
    await card(page, 'camera-1').root.waitFor();
    assert.equal(await page.locator('#bridge').getAttribute('data-reachable'), 'true');
});
