// Renders the console holding a camera in manual exposure, for the README.
// Usage: node console/screenshot.mjs OUTPUT.png
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './browser.mjs';
import { startStaticServer } from './static-server.mjs';
import { SimRig, cameraModels, consoleOrigin } from './sim-rig.mjs';

const output = process.argv[2];
if (!output) {
    console.error('usage: node console/screenshot.mjs OUTPUT.png');
    process.exit(2);
}
const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');

const server = await startStaticServer({ root: webRoot, port: 5173 });
let rig;
let browser;
try {
    rig = await SimRig.start();
    for (const model of Object.keys(cameraModels)) await rig.plug(model);
    browser = await launchBrowser();
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1180, height: 400 });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.goto(`${consoleOrigin}/`);
    const camera = page.locator('[data-camera="camera-1"]');
    await camera.locator('.claim').click();
    await page.locator('[data-camera="camera-1"][data-held="true"]').waitFor();
    await camera.locator('.auto').click();
    await camera.locator('.step').fill('2');
    await page.waitForFunction(() => document.querySelector('[data-camera="camera-1"] .exposure-step').textContent === '+2');
    await page.locator('[data-camera="camera-2"] .claim').click();
    await page.waitForFunction(() => document.querySelector('[data-camera="camera-2"] .message').textContent !== '');
    assert.equal((await rig.controls('full_spectrum'))['exposure-time'], 233);
    await page.screenshot({ path: output, fullPage: true });
    console.log(`wrote ${output}`);
} finally {
    await browser?.close();
    await rig?.stop();
    server.close();
}
