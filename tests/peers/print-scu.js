// A print SCU driven by the print SCP's end-to-end tests (npm dcmjs-dimse).
//
//   node print-scu.js HOST PORT CALLED_AET SCENARIO
//
// Prints one line per response: "RSP <request> status=0xNNNN uid=<affected UID>"
// followed by details, then "DONE" when the association is over. Scenarios:
//   colour    Basic Color Print Management Meta: film session, two film boxes,
//             RGB image boxes (planar configuration 0 and 1), film box and film
//             session print, an N-SET of an unknown image box UID last.
//   grey      Basic Grayscale: one film box STANDARD\1,1 with an 8-bit image set,
//             a film box N-SET, deletes, release.
//   nosession film box, image box and print requests without a film session.
//   stored    Basic Grayscale: a film session without Medium Type, two film boxes
//             STANDARD\2,2 whose image boxes are all set (the third of each
//             without Image Box Position), then one film session print.
//   printjob  Basic Grayscale and Print Job: one film box printed; prints
//             "PRINTJOB <uid>" per Referenced Print Job Sequence item, "EVENT
//             <class> <instance> type=N info=<Execution or Printer Status Info>"
//             per N-EVENT-REPORT (answered with success); once the job is DONE
//             or FAILURE an N-GET of it, then the release.
//   silent    as printjob, but events are never answered: after the first one
//             the film box is deleted (its answer shows the SCP goes on) and
//             the association released.
//   abort     as printjob, but the association is aborted at the first event.
//   workstation  proposes Presentation LUT, Basic Annotation Box and Print Job
//             beside Basic Grayscale, as some workstations do, and prints
//             "CONTEXT <abstract syntax> <result>" for each; then one film box
//             STANDARD\1,1 printed, answering any event with success.
'use strict';
const dimse = require('dcmjs-dimse');
const { Client, Dataset } = dimse;
const { NCreateRequest, NSetRequest, NActionRequest, NDeleteRequest, NGetRequest } =
  dimse.requests;
const { NEventReportResponse } = dimse.responses;

const [host, portText, calledAet, scenario] = process.argv.slice(2);
const port = Number(portText);

const FILM_SESSION = '1.2.840.10008.5.1.1.1';
const FILM_BOX = '1.2.840.10008.5.1.1.2';
const GREY_IMAGE_BOX = '1.2.840.10008.5.1.1.4';
const COLOR_IMAGE_BOX = '1.2.840.10008.5.1.1.4.1';
const PRINTER = '1.2.840.10008.5.1.1.16';
const PRINTER_INSTANCE = '1.2.840.10008.5.1.1.17';
const GREY_META = '1.2.840.10008.5.1.1.9';
const PRINT_JOB = '1.2.840.10008.5.1.1.14';
const PRESENTATION_LUT = '1.2.840.10008.5.1.1.23';
const ANNOTATION_BOX = '1.2.840.10008.5.1.1.15';
const COLOR_META = '1.2.840.10008.5.1.1.18';

const meta = scenario === 'colour' ? COLOR_META : GREY_META;
const client = new Client();
const hex = (n) => '0x' + n.toString(16).padStart(4, '0');

function report(name, response, extra) {
  const uid = response.getAffectedSopInstanceUid ? response.getAffectedSopInstanceUid() : '';
  console.log(`RSP ${name} status=${hex(response.getStatus())} uid=${uid || ''}` +
              (extra ? ' ' + extra : ''));
}

// Every request is queued before the association starts (the client sends them
// one after the other): the SCU proposes the film session and film box UIDs, so
// the image box UIDs that the SCP makes (film box UID + 101, 102, ...) are known.
function queue(name, request) {
  request.on('response', (response) => {
    let extra = '';
    const data = response.getDataset();
    if (data) {
      const boxes = data.getElement('ReferencedImageBoxSequence');
      if (Array.isArray(boxes)) {
        extra = 'imageboxes=' + boxes.map((b) => b.ReferencedSOPClassUID + '/' +
                                               b.ReferencedSOPInstanceUID).join(',');
      }
      const resolution = data.getElement('RequestedResolutionID');
      if (resolution) extra += ' resolution=' + resolution;
      // (2100,0500); dcmjs's dictionary names it so.
      const jobs = data.getElement('RETIRED_ReferencedPrintJobSequencePullStoredPrint');
      if (Array.isArray(jobs)) {
        for (const job of jobs) console.log('PRINTJOB ' + job.ReferencedSOPInstanceUID);
      }
      const execution = data.getElement('ExecutionStatus');
      if (execution) extra += 'execution=' + execution + '/' + data.getElement('ExecutionStatusInfo');
      const status = data.getElement('PrinterStatus');
      if (status) extra += 'printer=' + status + '/' + data.getElement('PrinterName');
    }
    report(name, response, extra);
  });
  client.addRequest(request);
}

function rgbImage(rows, columns, planar) {
  const n = rows * columns;
  const pixels = new Uint8Array(3 * n);
  for (let p = 0; p < n; p++) {
    const rgb = [200, 100, 50];
    for (let c = 0; c < 3; c++) {
      if (planar) pixels[c * n + p] = rgb[c];
      else pixels[3 * p + c] = rgb[c];
    }
  }
  return new Dataset({
    BasicColorImageSequence: [{
      SamplesPerPixel: 3, PhotometricInterpretation: 'RGB', PlanarConfiguration: planar,
      Rows: rows, Columns: columns, PixelAspectRatio: [1, 1], BitsAllocated: 8,
      BitsStored: 8, HighBit: 7, PixelRepresentation: 0, PixelData: [pixels.buffer],
    }],
  });
}

function greyImage(rows, columns, position) {
  const pixels = new Uint8Array(rows * columns).fill(77);
  return new Dataset({
    ...(position ? { ImageBoxPosition: position } : {}),
    Polarity: 'NORMAL',
    BasicGrayscaleImageSequence: [{
      SamplesPerPixel: 1, PhotometricInterpretation: 'MONOCHROME2', Rows: rows,
      Columns: columns, PixelAspectRatio: [1, 1], BitsAllocated: 8, BitsStored: 8,
      HighBit: 7, PixelRepresentation: 0, PixelData: [pixels.buffer],
    }],
  });
}

function filmBoxRequest(sessionUid, boxUid, format, ownImageBoxUids) {
  const request = new NCreateRequest(FILM_BOX, boxUid, meta);
  const elements = {
    ImageDisplayFormat: format,
    FilmOrientation: 'PORTRAIT',
    FilmSizeID: '8INX10IN',
    RequestedResolutionID: 'STANDARD',  // sorts after (2010,0510)
    ReferencedFilmSessionSequence: [{
      ReferencedSOPClassUID: FILM_SESSION, ReferencedSOPInstanceUID: sessionUid,
    }],
  };
  if (ownImageBoxUids) {
    elements.ReferencedImageBoxSequence = ownImageBoxUids.map((uid) => ({
      ReferencedSOPClassUID: meta === COLOR_META ? COLOR_IMAGE_BOX : GREY_IMAGE_BOX,
      ReferencedSOPInstanceUID: uid,
    }));
  }
  request.setDataset(new Dataset(elements));
  return request;
}

function colourSet(uid, image) {
  const set = new NSetRequest(COLOR_IMAGE_BOX, uid, meta);
  set.setDataset(image);
  return set;
}

function colourScenario() {
  const sessionUid = '1.2.826.0.1.3680043.2.4471.77.1';
  const box1 = '1.2.826.0.1.3680043.2.4471.77.2';
  const box2 = '1.2.826.0.1.3680043.2.4471.77.3';
  queue('N-GET printer', new NGetRequest(PRINTER, PRINTER_INSTANCE, [], meta));
  const session = new NCreateRequest(FILM_SESSION, sessionUid, meta);
  session.setDataset(new Dataset({ NumberOfCopies: '1', FilmSessionLabel: 'COLOUR' }));
  queue('N-CREATE film session', session);
  queue('N-CREATE film box 1', filmBoxRequest(sessionUid, box1, 'STANDARD\\2,1'));
  queue('N-SET colour image box 1', colourSet(box1 + '101', rgbImage(16, 8, 0)));
  queue('N-SET colour image box 2', colourSet(box1 + '102', rgbImage(16, 8, 1)));
  queue('N-CREATE film box 2',
        filmBoxRequest(sessionUid, box2, 'STANDARD\\1,1', ['1.2.826.0.1.3680043.2.4471.77.9']));
  queue('N-SET colour image box 3',
        colourSet('1.2.826.0.1.3680043.2.4471.77.9', rgbImage(8, 8, 0)));
  queue('N-ACTION film box 1', new NActionRequest(FILM_BOX, box1, 1, meta));
  queue('N-ACTION film session', new NActionRequest(FILM_SESSION, sessionUid, 1, meta));
  queue('N-SET unknown image box', colourSet('1.2.3.4.5.6.7.8.9', rgbImage(8, 8, 0)));
}

function greyScenario() {
  const sessionUid = '1.2.826.0.1.3680043.2.4471.78.1';
  const box = '1.2.826.0.1.3680043.2.4471.78.2';
  const session = new NCreateRequest(FILM_SESSION, sessionUid, meta);
  session.setDataset(new Dataset({ NumberOfCopies: '2' }));
  queue('N-CREATE film session', session);
  queue('N-CREATE film box', filmBoxRequest(sessionUid, box, 'STANDARD\\1,1'));
  const set = new NSetRequest(GREY_IMAGE_BOX, box + '101', meta);
  set.setDataset(greyImage(10, 10));
  queue('N-SET grey image box', set);
  const boxSet = new NSetRequest(FILM_BOX, box, meta);
  boxSet.setDataset(new Dataset({ BorderDensity: 'BLACK' }));
  queue('N-SET film box', boxSet);
  queue('N-DELETE film box', new NDeleteRequest(FILM_BOX, box, meta));
  queue('N-DELETE film session', new NDeleteRequest(FILM_SESSION, sessionUid, meta));
}

function noSessionScenario() {
  queue('N-CREATE film box', filmBoxRequest('1.2.3', '1.2.3.4', 'STANDARD\\1,1'));
  queue('N-ACTION film box', new NActionRequest(FILM_BOX, '1.2.3.4', 1, meta));
  queue('N-DELETE film box', new NDeleteRequest(FILM_BOX, '1.2.3.4', meta));
  queue('N-SET image box', new NSetRequest(GREY_IMAGE_BOX, '1.2.3.4101', meta));
}

// UIDs differ per process so that two of these may run at once.
function storedScenario() {
  const root = '1.2.826.0.1.3680043.2.4471.79.' + process.pid;
  const sessionUid = root + '.1';
  const session = new NCreateRequest(FILM_SESSION, sessionUid, meta);
  session.setDataset(new Dataset({ NumberOfCopies: '1', FilmSessionLabel: 'STORED' }));
  queue('N-CREATE film session', session);
  for (const box of [root + '.2', root + '.3']) {
    queue('N-CREATE film box ' + box, filmBoxRequest(sessionUid, box, 'STANDARD\\2,2'));
    for (let i = 1; i <= 4; i++) {
      const set = new NSetRequest(GREY_IMAGE_BOX, box + (100 + i), meta);
      set.setDataset(greyImage(10 + i, 12, i === 3 ? 0 : i));
      queue('N-SET grey image box ' + box + (100 + i), set);
    }
  }
  queue('N-ACTION film session', new NActionRequest(FILM_SESSION, sessionUid, 1, meta));
}

// Film session, one film box with one grey image, film box print; the events
// that follow are handled as `mode` says.
function printJobScenario(mode) {
  const root = '1.2.826.0.1.3680043.2.4471.80.' + process.pid;
  const sessionUid = root + '.1';
  const box = root + '.2';
  client.addAdditionalPresentationContext(
    new dimse.association.PresentationContext(0, PRINT_JOB, '1.2.840.10008.1.2'));
  const session = new NCreateRequest(FILM_SESSION, sessionUid, meta);
  session.setDataset(new Dataset({ NumberOfCopies: '1', FilmSessionLabel: 'JOBS' }));
  queue('N-CREATE film session', session);
  queue('N-CREATE film box', filmBoxRequest(sessionUid, box, 'STANDARD\\1,1'));
  const set = new NSetRequest(GREY_IMAGE_BOX, box + '101', meta);
  set.setDataset(greyImage(10, 10));
  queue('N-SET grey image box', set);
  queue('N-ACTION film box', new NActionRequest(FILM_BOX, box, 1, meta));
  let finished = false;
  const finish = (request) => {
    if (finished) return;
    finished = true;
    request.on('response', (response) => {
      let extra = '';
      const data = response.getDataset();
      if (data && data.getElement('ExecutionStatus')) {
        extra = 'execution=' + data.getElement('ExecutionStatus') + '/' +
                data.getElement('ExecutionStatusInfo');
      }
      report(request.constructor.name, response, extra);
      client.network.sendAssociationReleaseRequest();
    });
    client.network.sendRequests(request);
  };
  client.on('nEventReportRequest', (request, callback) => {
    const data = request.getDataset();
    const info = data ? (data.getElement('ExecutionStatusInfo') ||
                         data.getElement('PrinterStatusInfo') || '') : '';
    const type = request.getEventTypeId();
    console.log(`EVENT ${request.getAffectedSopClassUid()} ${request.getAffectedSopInstanceUid()} ` +
                `type=${type} info=${info}`);
    if (mode === 'abort') {
      client.abort();
      return;
    }
    if (mode === 'silent') {
      finish(new NDeleteRequest(FILM_BOX, box, meta));
      return;
    }
    const response = NEventReportResponse.fromRequest(request);
    response.setStatus(0);
    callback(response);
    if (request.getAffectedSopClassUid() === PRINT_JOB && (type === 3 || type === 4)) {
      finish(new NGetRequest(PRINT_JOB, request.getAffectedSopInstanceUid(), []));
    }
  });
}

function workstationScenario() {
  const root = '1.2.826.0.1.3680043.2.4471.81.' + process.pid;
  const sessionUid = root + '.1';
  const box = root + '.2';
  for (const uid of [PRESENTATION_LUT, ANNOTATION_BOX, PRINT_JOB]) {
    client.addAdditionalPresentationContext(
      new dimse.association.PresentationContext(0, uid, '1.2.840.10008.1.2'));
  }
  client.on('associationAccepted', (association) => {
    for (const { context } of association.getPresentationContexts()) {
      console.log(`CONTEXT ${context.getAbstractSyntaxUid()} ${context.getResultDescription()}`);
    }
  });
  client.on('nEventReportRequest', (request, callback) => {
    const response = NEventReportResponse.fromRequest(request);
    response.setStatus(0);
    callback(response);
  });
  const session = new NCreateRequest(FILM_SESSION, sessionUid, meta);
  session.setDataset(new Dataset({ NumberOfCopies: '1', FilmSessionLabel: 'WORKSTATION' }));
  queue('N-CREATE film session', session);
  queue('N-CREATE film box', filmBoxRequest(sessionUid, box, 'STANDARD\\1,1'));
  const set = new NSetRequest(GREY_IMAGE_BOX, box + '101', meta);
  set.setDataset(greyImage(10, 10));
  queue('N-SET grey image box', set);
  queue('N-ACTION film box', new NActionRequest(FILM_BOX, box, 1, meta));
  queue('N-DELETE film session', new NDeleteRequest(FILM_SESSION, sessionUid, meta));
}

const scenarios = {
  workstation: workstationScenario,
  printjob: () => printJobScenario('answer'),
  silent: () => printJobScenario('silent'),
  abort: () => printJobScenario('abort'),
  colour: colourScenario,
  grey: greyScenario,
  nosession: noSessionScenario,
  stored: storedScenario,
};
if (!scenarios[scenario]) {
  console.error('unknown scenario ' + scenario);
  process.exit(2);
}
scenarios[scenario]();
client.on('networkError', (e) => console.log('NETWORK-ERROR ' + e.message));
client.on('associationRejected', () => console.log('REJECTED'));
const followsEvents = ['printjob', 'silent', 'abort'].includes(scenario);
client.on('closed', () => {
  console.log('DONE');
  // The release timer of a scenario that follows events would keep node alive.
  if (followsEvents) process.exit(0);
});
client.send(host, port, 'DCMJS', calledAet, {
  associationTimeout: 30000,
  pduTimeout: 30000,
  // Events come after the last response: the association stays open for them.
  ...(followsEvents ? { associationLingerTimeout: 60000 } : {}),
});
