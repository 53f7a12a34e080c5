// The console against the runner on the simulated bus: reading the status, holding a camera,
// stepping its exposure, and sharing it between tabs.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { card, claimed, consoleFor, eventually, openConsole, rigWith, useConsole } from './support.mjs';

const shared = useConsole();
const automaticMode = 8; // the virtual camera supports aperture priority
const manualMode = 1;

const fullSpectrumRig = (t) => rigWith(t, 'full_spectrum', 'ir-16d0');

for (const origin of ['http://127.0.0.1:5173', 'http://localhost:5173']) {
    test(`the console at ${origin} shows every camera with its state and exposure`, { timeout: 60000 }, async (t) => {
        await fullSpectrumRig(t);
        const page = await consoleFor(t, shared.context, origin);
        const fullSpectrum = card(page, 'camera-1');
        const ir = card(page, 'camera-2');
        await eventually(async () => {
            assert.match(await page.locator('#bridge').textContent(), /^Bridge 1\.1\.5 at http:\/\/127\.0\.0\.1:47831/);
            assert.equal(await fullSpectrum.root.locator('.camera-type').textContent(), 'Full Spectrum');
            assert.equal(await ir.root.locator('.camera-type').textContent(), 'IR');
        });
        for (const camera of [fullSpectrum, ir]) {
            assert.equal(await camera.state.textContent(), 'configured');
            assert.equal(await camera.mode.textContent(), 'automatic');
            assert.equal(await camera.seconds.textContent(), 'not read yet');
        }
    });
}

test('a claim switches the camera to automatic exposure and hands the tab the controls', { timeout: 60000 }, async (t) => {
    const rig = await fullSpectrumRig(t);
    const page = await consoleFor(t, shared.context);
    const camera = await claimed(page, 'camera-1');
    assert.equal(await camera.message.textContent(), 'This tab controls the camera.');
    assert.equal(await camera.auto.isChecked(), true);
    assert.equal(await camera.auto.isEnabled(), true);
    assert.equal(await camera.step.isEnabled(), false); // steps apply to manual exposure only
    assert.equal(await camera.seconds.textContent(), '0.0156 s');
    assert.equal((await rig.controls('full_spectrum'))['ae-mode'], automaticMode);
});

// Exposure times of the virtual camera's default range at 30 frames per second, in 100 µs.
const manualSteps = [
    { step: -5, units: 1, shown: '-5', seconds: '0.0001 s' },
    { step: 2, units: 233, shown: '+2', seconds: '0.0233 s' },
    { step: 5, units: 333, shown: '+5', seconds: '0.0333 s' },
    { step: 0, units: 167, shown: '0', seconds: '0.0167 s' },
];

test('steps and the automatic switch reach the camera', { timeout: 60000 }, async (t) => {
    const rig = await fullSpectrumRig(t);
    const page = await consoleFor(t, shared.context);
    const camera = await claimed(page, 'camera-1');

    await camera.auto.click(); // manual, at the slider's step 0
    await eventually(async () => assert.equal(await camera.mode.textContent(), 'manual'));
    assert.deepEqual(await exposureOf(rig), { 'ae-mode': manualMode, 'exposure-time': 167 });

    for (const { step, units, shown, seconds } of manualSteps) {
        await camera.step.fill(String(step));
        await eventually(async () => assert.equal(await camera.stepShown.textContent(), shown), 5000);
        assert.equal(await camera.seconds.textContent(), seconds, `step ${step}`);
        assert.deepEqual(await exposureOf(rig), { 'ae-mode': manualMode, 'exposure-time': units }, `step ${step}`);
    }

    await camera.step.fill('3');
    await eventually(async () => assert.equal(await camera.stepShown.textContent(), '+3'));
    await camera.auto.click();
    await eventually(async () => assert.equal(await camera.mode.textContent(), 'automatic'));
    assert.equal((await rig.controls('full_spectrum'))['ae-mode'], automaticMode);
    assert.equal(await camera.step.isEnabled(), false);

    await camera.auto.click(); // back to manual at the step the slider kept
    await eventually(async () => assert.equal(await camera.stepShown.textContent(), '+3'));
    assert.deepEqual(await exposureOf(rig), { 'ae-mode': manualMode, 'exposure-time': 266 });
});

async function exposureOf(rig) {
    const controls = await rig.controls('full_spectrum');
    return { 'ae-mode': controls['ae-mode'], 'exposure-time': controls['exposure-time'] };
}

test('closing the tab releases its camera at once', { timeout: 60000 }, async (t) => {
    const rig = await fullSpectrumRig(t);
    const first = await openConsole(shared.context);
    const camera = await claimed(first, 'camera-1');
    await camera.auto.click();
    await eventually(async () => assert.equal((await rig.controls('full_spectrum'))['ae-mode'], manualMode));

    await first.close();
    await eventually(async () => assert.equal((await rig.controls('full_spectrum'))['ae-mode'], automaticMode));
    // The takeover grace would refuse this claim, had the closed tab still held the camera.
    const second = await consoleFor(t, shared.context);
    const again = await claimed(second, 'camera-1');
    assert.equal(await again.message.textContent(), 'This tab controls the camera.');
});

const afterGrace = (since) => new Promise((resolve) => setTimeout(resolve, since + 10500 - Date.now()));

test('a second tab is refused while the first holds the camera, and takes over after its silence', { timeout: 120000 }, async (t) => {
    await fullSpectrumRig(t);
    const first = await openConsole(shared.context);
    const second = await openConsole(shared.context);
    t.after(() => Promise.all([first.close(), second.close()]));

    let lastAction = 0;
    first.on('requestfinished', (request) => {
        if (request.url().includes('/v1/control')) lastAction = Date.now();
    });
    const held = await claimed(first, 'camera-1');
    const claimedAt = Date.now();
    const taker = card(second, 'camera-1');
    const refusal = 'Refused: held by another tab (inUse).';

    // Past the takeover grace of the claim itself, the first tab's heartbeats keep it.
    await afterGrace(claimedAt);
    await taker.claim.click();
    await eventually(async () => assert.equal(await taker.message.textContent(), refusal));
    assert.equal(await taker.root.getAttribute('data-held'), 'false');

    // The first tab falls silent without closing, as a hung tab does: its script stops at the
    // next statement it runs (the next status read or heartbeat).
    const debugger_ = await shared.context.newCDPSession(first);
    await debugger_.send('Debugger.enable');
    const paused = new Promise((resolve) => debugger_.once('Debugger.paused', resolve));
    await debugger_.send('Debugger.pause');
    await paused;

    await afterGrace(lastAction);
    await taker.claim.click();
    await taker.held();

    // Running again, the first tab's next heartbeat learns that it lost the camera.
    await debugger_.send('Debugger.resume');
    await held.free();
    assert.equal(await held.message.textContent(), refusal);
    assert.equal(await held.auto.isEnabled(), false);
});
