// Every refusal of the bridge reaches the console's page, readable, and the page puts it in words.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SimRig, attachArguments, bridgeOrigin } from '../sim-rig.mjs';
import { card, claimed, consoleFor, eventually, rigFor, rigWith, useConsole } from './support.mjs';

const shared = useConsole();

// Refuses every open, so its calibration keeps retrying for the rest of a test.
const calibrating = { model: 'full_spectrum', keys: ['open-error=e00002c5'], state: 'configuring' };

const refusedClaims = [
    {
        name: 'two cameras of one type',
        cameras: ['ir-16d0', 'ir-0c45'],
        words: 'Refused: more than one camera of this type is attached; unplug all but one (ambiguous).',
    },
    {
        name: 'a calibrated camera present before the runner started',
        present: [attachArguments('full_spectrum')],
        state: 'reconnect required',
        words: 'Refused: unplug and re-plug the camera (reconnectRequired).',
    },
    {
        name: 'a camera being calibrated',
        cameras: [calibrating],
        state: 'configuring',
        words: 'Refused: a camera is being calibrated; try again in a moment (configuring).',
    },
    {
        name: 'a camera without a usable automatic exposure mode',
        cameras: [{ model: 'ir-16d0', keys: ['ae-modes=01'] }],
        words: 'Refused: the camera did not accept the exposure change (exposureUnavailable).',
    },
];

for (const { name, cameras = [], present, state, words } of refusedClaims) {
    test(`a claim of ${name} is refused in words`, { timeout: 60000 }, async (t) => {
        await (present ? rigFor(t, () => SimRig.start({ present })) : rigWith(t, ...cameras));
        const page = await consoleFor(t, shared.context);
        const camera = card(page, 'camera-1');
        if (state) await eventually(async () => assert.equal(await camera.state.textContent(), state));
        await camera.claim.click();
        await eventually(async () => assert.equal(await camera.message.textContent(), words));
        assert.equal(await camera.root.getAttribute('data-held'), 'false');
        assert.equal(await camera.auto.isEnabled(), false);
    });
}

test('a camera unplugged while the tab holds it is reported and dropped', { timeout: 60000 }, async (t) => {
    const rig = await rigWith(t, 'full_spectrum');
    const page = await consoleFor(t, shared.context);
    const camera = await claimed(page, 'camera-1');
    await rig.sim('detach', attachArguments('full_spectrum')[0]);
    await eventually(async () =>
        assert.equal(await page.locator('#notice').textContent(), 'camera-1 was unplugged while this tab controlled it.'),
    );
    await camera.root.waitFor({ state: 'detached' });
    assert.equal(await page.locator('#no-cameras').isVisible(), true);
});

test('a refused change keeps the tab holding and its controls showing what the camera does', { timeout: 60000 }, async (t) => {
    const rig = await rigWith(t, 'ir-16d0');
    const page = await consoleFor(t, shared.context);
    const camera = await claimed(page, 'camera-1');
    await rig.plug(calibrating.model, calibrating);

    await camera.auto.click();
    await eventually(async () =>
        assert.equal(await camera.message.textContent(), 'Refused: a camera is being calibrated; try again in a moment (configuring).'),
    );
    assert.equal(await camera.auto.isChecked(), true);
    assert.equal(await camera.step.isEnabled(), false);
    assert.equal(await camera.root.getAttribute('data-held'), 'true');
    assert.equal((await rig.controls('ir-16d0'))['ae-mode'], 8);
});

// Raw requests from the console's origin: the answer is readable even when it is a refusal.
const readableRefusals = [
    { name: 'no token', path: '/v1/control?id=camera-1&session=0123456789abcdef&action=claim&step=0&fps=30&auto=1', token: null, status: 403, error: 'token' },
    { name: 'a token off by one character', path: '/v1/control?id=camera-1&session=0123456789abcdef&action=claim&step=0&fps=30&auto=1', token: 'mangled', status: 403, error: 'token' },
    { name: 'a step out of range', path: '/v1/control?id=camera-1&session=0123456789abcdef&action=claim&step=6&fps=30&auto=1', token: 'valid', status: 400, error: 'invalid' },
    { name: 'an unknown camera', path: '/v1/control?id=camera-9&session=0123456789abcdef&action=claim&step=0&fps=30&auto=1', token: 'valid', status: 404, error: 'disconnected' },
    { name: 'an unknown path', path: '/v1/nothing', token: null, status: 404, error: 'route', method: 'GET' },
];

test('refusals reach the console page readable', { timeout: 60000 }, async (t) => {
    const rig = await rigWith(t, 'full_spectrum');
    const { token } = await rig.status();
    const page = await consoleFor(t, shared.context);
    for (const { name, path, status, error, method = 'POST', token: which } of readableRefusals) {
        const headers = {};
        if (which === 'valid') headers['X-Tando-Token'] = token;
        if (which === 'mangled') headers['X-Tando-Token'] = (token[0] === 'a' ? 'b' : 'a') + token.slice(1);
        const answer = await page.evaluate(
            async ({ url, method, headers }) => {
                const response = await fetch(url, { method, headers });
                return { status: response.status, body: await response.json() };
            },
            { url: `${bridgeOrigin}${path}`, method, headers },
        );
        assert.deepEqual(answer, { status, body: { error } }, name);
    }
});
