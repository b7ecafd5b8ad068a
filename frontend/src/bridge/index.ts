// The front end reaches the back end only through this folder.
export { invoke, listen, setTransport, socketTransport } from './transport';
export type { EventMessage } from './transport';
export * from './commands';
export * from './events';
export * from './notifications';
export * from './shell';
export { errorTextToKey } from './errors';
export type * from './types';
