import './styles/fonts.css';
import './styles/theme.css';
import './styles/shell.css';
import './styles/pages.css';
import './styles/localLlm.css';
import './styles/agent.css';
import { bootApp } from './boot';

void bootApp();
