// Debian's Chromium, headless, through Playwright: no downloaded browser, no profile shared
// with anything else, no traffic of its own.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.TANDO_CHROMIUM ?? '/usr/bin/chromium';

// Resolves to { context, close }: one browser window whose pages are its tabs, on a fresh
// profile that close() removes.
export async function launchBrowser() {
    const profile = mkdtempSync(path.join(os.tmpdir(), 'tando-console-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath,
        headless: true,
        args: [
            '--headless',
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
    });
    return {
        context,
        async close() {
            await context.close().catch(() => {});
            rmSync(profile, { recursive: true, force: true });
        },
    };
}
