// Serves the bridge console on http://127.0.0.1:5173 and starts the runner on the simulated USB
// bus with virtual cameras plugged in. Ctrl+C stops both.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './static-server.mjs';
import { SimRig, cameraModels, consoleOrigin } from './sim-rig.mjs';

const usage = `usage: scripts/console [--cameras MODEL[,MODEL...]]
  MODEL is one of ${Object.keys(cameraModels).join(', ')};
  the default plugs in one camera of each model, --cameras '' none.`;

function parseCameras(argv) {
    if (argv.length === 0) return Object.keys(cameraModels);
    if (argv.length !== 2 || argv[0] !== '--cameras') return null;
    const models = argv[1].split(',').filter((m) => m !== '');
    return models.every((m) => m in cameraModels) && new Set(models).size === models.length ? models : null;
}

const models = parseCameras(process.argv.slice(2));
if (!models) {
    console.error(usage);
    process.exit(2);
}

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'web');
let server;
let rig;
try {
    server = await startStaticServer({ root: webRoot, port: 5173 });
    rig = await SimRig.start({ echo: true });
    for (const model of models) {
        // The calibrated model is plugged in after the start, so that it gets calibrated.
        await rig.plug(model);
    }
} catch (error) {
    console.error(`console: ${error.message}`);
    await rig?.stop();
    server?.close();
    process.exit(1);
}
console.log(`\nConsole: ${consoleOrigin}/   bus socket: ${rig.socket}   Ctrl+C stops.\n`);

let stopping = false;
rig.exited.then(() => {
    if (stopping) return;
    console.error('console: the runner stopped; stopping the console too');
    server.close();
    process.exit(1);
});

const stop = async () => {
    stopping = true;
    await rig.stop();
    server.close();
    process.exit(0);
};
process.once('SIGINT', stop);
process.once('SIGTERM', stop);
