// Shared pieces of the browser tests: the console's server, a browser, the page's parts, and
// a wait for effects that arrive without an event the test could wait on.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { startStaticServer } from '../static-server.mjs';
import { launchBrowser } from '../browser.mjs';
import { SimRig, consoleOrigin } from '../sim-rig.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const webRoot = path.resolve(here, '..', '..', 'web');
export const otherOriginRoot = path.join(here, 'other-origin');

// Serves the console and opens a browser for the tests of one file; both go at its end.
export function useConsole() {
    const shared = {};
    before(async () => {
        shared.server = await startStaticServer({ root: webRoot, port: 5173 });
        shared.browser = await launchBrowser();
        shared.context = shared.browser.context;
    });
    after(async () => {
        await shared.browser?.close();
        shared.server?.close();
    });
    return shared;
}

// Starts a rig for one test and stops it at the test's end, also when the test fails.
export async function rigFor(t, start) {
    const rig = await start();
    t.after(() => rig.stop());
    return rig;
}

// A rig for one test with cameras plugged in, in order: each a model name, or
// { model, keys, state } for a camera with attach keys that settles in another state.
export function rigWith(t, ...cameras) {
    return rigFor(t, async () => {
        const rig = await SimRig.start();
        for (const camera of cameras) {
            const { model, ...options } = typeof camera === 'string' ? { model: camera } : camera;
            await rig.plug(model, options);
        }
        return rig;
    });
}

export async function openConsole(context, origin = consoleOrigin) {
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    return page;
}

// A console tab for one test, closed at its end.
export async function consoleFor(t, context, origin) {
    const page = await openConsole(context, origin);
    t.after(() => page.close());
    return page;
}

export async function claimed(page, cameraId) {
    const camera = card(page, cameraId);
    await camera.claim.click();
    await camera.held();
    return camera;
}

export function card(page, cameraId) {
    const root = page.locator(`[data-camera="${cameraId}"]`);
    const part = (name) => root.locator(`.${name}`);
    return {
        root,
        claim: part('claim'),
        release: part('release'),
        auto: part('auto'),
        step: part('step'),
        message: part('message'),
        mode: part('exposure-mode'),
        stepShown: part('exposure-step'),
        seconds: part('exposure-seconds'),
        state: part('camera-state'),
        held: () => page.locator(`[data-camera="${cameraId}"][data-held="true"]`).waitFor(),
        free: () => page.locator(`[data-camera="${cameraId}"][data-held="false"]`).waitFor(),
    };
}

// Retries `check` (which throws while its condition does not hold) until it passes or
// `timeoutMs` is over, then rethrows its last failure.
export async function eventually(check, timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        try {
            return await check();
        } catch (error) {
            if (Date.now() > deadline) throw error;
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
    }
}
